#include <QFile>
#include <QGuiApplication>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "host/base/error_log.h"
#include "host/base/paths.h"
#include "host/bridge/movie_bridge.h"
#include "host/program/application.h"
#include "host/program/instance_lock.h"
#include "host/program/program.h"
#include "host/program/start_request.h"
#include "host/program/termination_signals.h"
#include "host/settings/settings.h"
#include "platform/error_sink.h"
#include "platform/midi_registry.h"
#include "platform/system_midi_drivers.h"
#include "platform/tick_count.h"
#include "windows/program_windows.h"
#include "windows/splash.h"

using namespace tremolynx;

namespace {

QString ExecutablePath() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? QString() : QString::fromStdString(path.string());
}

// The updater leaves the previous executable behind as ".old"; it may still be running for a
// moment, so wait before deleting it. A failed deletion is ignored.
void RemoveUpdateBackup(const QString& executable) {
  const QString backup = WithExtension(executable, QStringLiteral(".old"));
  if (!QFile::exists(backup)) return;
  platform::SleepMs(1000);
  QFile::remove(backup);
}

// Prints what the command line asked for, or what is wrong with it. A help or version that could
// not be written (a full disk, a closed output) ends with status 1, not as a success.
int Answer(const StartRequest& request) {
  const bool refused = request.action == StartRequest::Action::kRefuse;
  std::FILE* stream = refused ? stderr : stdout;
  const bool written =
      std::fputs(request.text.toLocal8Bit().constData(), stream) >= 0 && std::fflush(stream) == 0;
  if (refused) return kUsageErrorExitStatus;
  return written ? 0 : 1;
}

}  // namespace

// The command line is read first: --help, --version and a command line that cannot be read are
// answered at once, before anything is started. Of the rest, "--open" (the desktop menu,
// scripts/run) opens the page in the user's browser once the program serves it; a "tremolynx:"
// link that started the program (the desktop entry passes it on) only asks for the program to
// run, and opens nothing, also beside "--open".
int main(int argc, char** argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const StartRequest request = ParseStartRequest(arguments);
  if (request.action != StartRequest::Action::kRun) return Answer(request);

  const QString executable = ExecutablePath();
  RemoveUpdateBackup(executable);

  // A second start for the same bridge port, such as another click on a link while the program
  // runs, leaves the running program alone and ends without a word; one from the menu brings the
  // page back first. After an update, the old program has had the second above to end and let go
  // of the lock.
  const quint16 port = MovieBridge::PortFromEnvironment();
  const InstanceLock instance(InstanceLock::PathForPort(port));
  if (instance.HeldByAnother()) {
    if (request.OpensPage()) {
      const QGuiApplication desktop(argc, argv);
      ErrorLog::SetExecutablePath(executable);
      OpenPageInBrowser(port);
    }
    return 0;
  }

  Application app(argc, argv);
  ErrorLog::SetExecutablePath(executable);
  platform::SetErrorSink([](const std::string& message) { ErrorLog::Append(message); });
  platform::MidiRegistry::Install(platform::SystemMidiDrivers());

  Program::Options options;
  options.executable_path = executable;
  options.bridge_port = port;
  options.settings_path = Settings::DefaultPath();
  auto program = std::make_unique<Program>(options);
  UpdaterWindow::Options updater;
  updater.executable_path = executable;
  updater.update_server = program->LoadedSettings().UpdateServerAddress();
  updater.public_key = UpdaterWindow::PublicKeyFromEnvironment();
  auto windows = std::make_unique<ProgramWindows>(*program, updater);
  windows->SplashWindow().show();
  // Only once the page is served: a browser opening it sooner would find nothing there.
  if (request.OpensPage() && program->Bridge().Port() != 0) OpenPageInBrowser(port);

  int result = 0;
  {
    // Only while the event loop runs: a signal during the teardown after it ends the process.
    const TerminationSignals termination([&program] { program->End(); });
    result = app.exec();
  }
  // The windows go first, as they use the program: destroying the program closes the MIDI devices
  // and keeps the settings.
  windows.reset();
  program.reset();
  return result;
}
