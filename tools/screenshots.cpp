// Takes pictures of the program's windows for the documentation: the program's splash, the
// configuration dialog, the about box and the question whether a site may use the program, on
// virtual MIDI devices with plausible names, each saved
// as a PNG into the folder named on the command line. Run it on a real display (or Xvfb) so that
// the pictures carry the desktop's fonts and style.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <memory>

#include "host/base/error_log.h"
#include "host/devices/midi_components.h"
#include "host/program/movie_commands.h"
#include "host/program/program.h"
#include "platform/midi_registry.h"
#include "platform/virtual/virtual_midi_driver.h"
#include "windows/about_box.h"
#include "windows/access_question.h"
#include "windows/auxiliary_windows.h"
#include "windows/configuration_dialog.h"
#include "windows/program_windows.h"
#include "windows/splash.h"

using namespace tremolynx;

namespace {

// Lets the window settle (layout, painting), then saves its client area.
bool Save(QWidget& window, const QDir& folder, const QString& name) {
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  const QString path = folder.filePath(name + QStringLiteral(".png"));
  if (window.grab().save(path)) return true;
  std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: screenshots FOLDER\n");
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  if (!QDir().mkpath(folder.path())) {
    std::fprintf(stderr, "screenshots: cannot create %s\n", argv[1]);
    return 1;
  }
  // The program's files (movie, error log) in a place of their own, not beside this tool.
  QTemporaryDir scratch;
  ErrorLog::SetExecutablePath(scratch.filePath(QStringLiteral("tremolynx")));

  auto driver = std::make_shared<platform::VirtualMidiDriver>();
  for (const char* name : {"Software synthesizer", "USB MIDI Interface", "Digital Piano"})
    driver->AddOutput(name);
  for (const char* name : {"USB MIDI Interface", "Digital Piano"}) driver->AddInput(name);
  platform::MidiRegistry::Install({driver});

  bool saved = true;
  {
    // Two sites the user allowed for good, listed in the configuration dialog.
    const QString settings = scratch.filePath(QStringLiteral("config.xml"));
    QFile settings_file(settings);
    if (settings_file.open(QIODevice::WriteOnly))
      settings_file.write(
          "<Configuration><AllowedOrigins><Origin>https://music.example.org</Origin>"
          "<Origin>https://lessons.example.net</Origin></AllowedOrigins></Configuration>");
    settings_file.close();
    Program::Options options;
    options.executable_path = scratch.filePath(QStringLiteral("tremolynx"));
    options.settings_path = settings;
    options.terminate = [] {};
    auto program = std::make_unique<Program>(options);
    ProgramWindows program_windows(*program);
    Splash& splash = program_windows.SplashWindow();
    splash.HoldAt(60);  // the splash stays, its bar part-way
    AuxiliaryWindows& windows = program_windows.Auxiliary();
    splash.show();
    saved = Save(splash, folder, QStringLiteral("splash")) && saved;
    windows.Configuration().Execute();
    saved = Save(windows.Configuration(), folder, QStringLiteral("configuration")) && saved;
    windows.Configuration().hide();
    windows.About().Execute();
    saved = Save(windows.About(), folder, QStringLiteral("about")) && saved;
    windows.About().hide();
    UpdaterWindow& updater = windows.Updater();
    updater.show();
    updater.CancelScheduledUpdate();  // the picture only, no update
    updater.ShowProgress(40, 100);
    saved = Save(updater, folder, QStringLiteral("updater")) && saved;
    updater.hide();
    // As the user sees it once Allow works, a second after it appeared.
    int64_t now_ms = 0;
    AccessQuestion question(QStringLiteral("https://music.example.org"), false,
                            [&] { return now_ms; });
    question.show();
    now_ms = AccessQuestion::kArmingDelayMs;
    QElapsedTimer waited;
    waited.start();
    auto* allow = question.findChild<QPushButton*>(QStringLiteral("allow_button"));
    while (allow != nullptr && !allow->isEnabled() && waited.elapsed() < 5000)
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    saved = Save(question, folder, QStringLiteral("access")) && saved;
  }
  platform::MidiRegistry::Install({});
  return saved ? 0 : 1;
}
