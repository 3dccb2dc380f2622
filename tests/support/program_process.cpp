/*
 * Runs the real executable as a child process in a temporary home of its own, with a movie client
 * attached. The constructor copies the program and its movie into that home; WriteSettings, if
 * wanted, comes before Start, which launches the copy and connects. The destructor takes both down
 * again.
 */
#include "support/program_process.h"

#include <QDir>
#include <QFile>

#include "support/loopback.h"
#include "support/qt_wait.h"
#include "support/test_files.h"

namespace tremolynx::testing {

namespace {

bool Copy(const QString& from, const QString& to) {
  return QFile::copy(from, to) && QFile::setPermissions(to, QFile::permissions(from));
}

}  // namespace

// folder_ is built from home_, so home_ has to be declared before it. The first step that fails
// skips the rest and leaves installed_ false.
ProgramProcess::ProgramProcess(const QString& executable, const QString& movie)
    : folder_(home_.filePath("app")) {
  installed_ = home_.isValid() && QDir().mkpath(folder_) &&
               Copy(executable, folder_ + "/tremolynx") && Copy(movie, folder_ + "/flash.swf");
}

ProgramProcess::~ProgramProcess() {
  movie_.reset();
  // SIGTERM first, which the program answers by quitting with its devices closed: a killed
  // program's JACK clients hold the test's server up until it notices that they are gone.
  if (program_.state() != QProcess::NotRunning) {
    program_.terminate();
    if (!program_.waitForFinished(10000)) {
      program_.kill();
      // Waits for the killed process too, so that none is still running when program_ is
      // destroyed.
      program_.waitForFinished();
    }
  }
}

// Both settings get the same device number.
bool ProgramProcess::WriteSettings(int device) {
  const QByteArray id = QByteArray::number(device);
  return QDir().mkpath(home_.filePath(".config/Tremolynx")) &&
         WriteFile(home_.filePath(".config/Tremolynx/config.xml"),
                   "<?xml version=\"1.0\"?><Configuration><Form1><MidiOutputPort1.PortId>" + id +
                       "</MidiOutputPort1.PortId><TrackOutputs1.DefaultOutputPort>" + id +
                       "</TrackOutputs1.DefaultOutputPort></Form1></Configuration>");
}

bool ProgramProcess::Start(const QProcessEnvironment& environment) {
  const quint16 port = FreePort();
  QProcessEnvironment full = QProcessEnvironment::systemEnvironment();
  full.insert("HOME", home_.path());
  // These would take precedence over HOME and lead the program to the user's own settings instead
  // of those in home_.
  full.remove("XDG_CONFIG_HOME");
  full.remove("XDG_STATE_HOME");
  full.insert("QT_QPA_PLATFORM", "offscreen");
  full.insert("TREMOLYNX_BRIDGE_PORT", QString::number(port));
  // Inserted last, so the caller's values win over all those set above.
  full.insert(environment);
  program_.setProcessEnvironment(full);
  program_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program_.start(folder_ + "/tremolynx", QStringList());
  if (!program_.waitForStarted()) return false;

  // The bridge listens once the splash is up; until then connections are refused.
  WaitUntil(
      [&] {
        // Each try needs a new client, as one connects only in its constructor. The loop also
        // stops when the program has ended, rather than trying for the full 20 s.
        movie_ = std::make_unique<MovieClient>(port);
        return movie_->Connected() || program_.state() == QProcess::NotRunning;
      },
      20000);
  // The first variable stays in the client's list, so a later count includes it.
  return movie_->Connected() && movie_->WaitForVariables(1);
}

bool ProgramProcess::WaitForEnd(int timeout_ms) {
  return WaitUntil([&] { return program_.state() == QProcess::NotRunning; }, timeout_ms);
}

}  // namespace tremolynx::testing
