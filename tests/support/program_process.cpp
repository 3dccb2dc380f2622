#include "support/program_process.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>

#include "support/qt_wait.h"
#include "support/test_files.h"

namespace tremolynx::testing {

namespace {

quint16 FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

bool Copy(const QString& from, const QString& to) {
  return QFile::copy(from, to) && QFile::setPermissions(to, QFile::permissions(from));
}

}  // namespace

ProgramProcess::ProgramProcess(const QString& executable, const QString& movie)
    : FFolder(FHome.filePath("app")) {
  FInstalled = FHome.isValid() && QDir().mkpath(FFolder) &&
               Copy(executable, FFolder + "/tremolynx") && Copy(movie, FFolder + "/flash.swf");
}

ProgramProcess::~ProgramProcess() {
  FMovie.reset();
  if (FProgram.state() != QProcess::NotRunning) {
    FProgram.kill();
    FProgram.waitForFinished();
  }
}

bool ProgramProcess::WriteSettings(int device) {
  const QByteArray id = QByteArray::number(device);
  return QDir().mkpath(FHome.filePath(".config/Tremolynx")) &&
         WriteFile(FHome.filePath(".config/Tremolynx/config.xml"),
                   "<?xml version=\"1.0\"?><Configuration><Form1><MidiOutputPort1.PortId>" + id +
                       "</MidiOutputPort1.PortId><TrackOutputs1.DefaultOutputPort>" + id +
                       "</TrackOutputs1.DefaultOutputPort></Form1></Configuration>");
}

bool ProgramProcess::Start(const QProcessEnvironment& environment) {
  const quint16 port = FreePort();
  QProcessEnvironment full = QProcessEnvironment::systemEnvironment();
  full.insert("HOME", FHome.path());
  full.remove("XDG_CONFIG_HOME");
  full.remove("XDG_STATE_HOME");
  full.insert("QT_QPA_PLATFORM", "offscreen");
  full.insert("TREMOLYNX_BRIDGE_PORT", QString::number(port));
  full.insert(environment);
  FProgram.setProcessEnvironment(full);
  FProgram.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  FProgram.start(FFolder + "/tremolynx", QStringList());
  if (!FProgram.waitForStarted()) return false;

  // The bridge listens once the splash is up; until then connections are refused.
  WaitUntil(
      [&] {
        FMovie = std::make_unique<MovieClient>(port);
        return FMovie->Connected() || FProgram.state() == QProcess::NotRunning;
      },
      20000);
  return FMovie->Connected() && FMovie->WaitForVariables(1);
}

bool ProgramProcess::WaitForEnd(int timeoutMs) {
  return WaitUntil([&] { return FProgram.state() == QProcess::NotRunning; }, timeoutMs);
}

}  // namespace tremolynx::testing
