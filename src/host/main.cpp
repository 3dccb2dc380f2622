#include <QFile>
#include <filesystem>
#include <memory>

#include "host/application.h"
#include "host/debug_window.h"
#include "host/error_log.h"
#include "host/form1.h"
#include "host/paths.h"
#include "host/shockwave_flash.h"
#include "platform/error_sink.h"
#include "platform/fluidsynth/fluid_synth_driver.h"
#include "platform/midi_registry.h"
#include "platform/rtmidi/rtmidi_driver.h"
#include "platform/tick_count.h"
#include "windows/form4.h"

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

}  // namespace

int main(int argc, char** argv) {
  const QString executable = ExecutablePath();
  RemoveUpdateBackup(executable);

  TApplication app(argc, argv);
  TErrorLog::SetExecutablePath(executable);
  platform::SetErrorSink([](const std::string& message) { TErrorLog::Append(message); });
  platform::MidiRegistry::Install(
      {std::make_shared<platform::FluidSynthDriver>(), std::make_shared<platform::RtMidiDriver>()});

  TForm1::Options options;
  options.ExecutablePath = executable;
  options.BridgePort = TShockwaveFlash::PortFromEnvironment();
  options.SettingsPath = TSettings::DefaultPath();
  auto form = std::make_unique<TForm1>(options);
  auto debug = std::make_unique<Tdebug>();
  form->SetDebugWindow(debug.get());
  TForm4::Options updaterOptions;
  updaterOptions.ExecutablePath = executable;
  updaterOptions.UpdateServer = form->Settings.UpdateServerAddress();
  updaterOptions.PublicKey = TForm4::PublicKeyFromEnvironment();
  auto updater = std::make_unique<TForm4>(updaterOptions);
  form->ShowUpdater = [&updater] {
    updater->show();
    updater->raise();
  };
  form->show();

  const int result = app.exec();
  // The windows go first: destroying the main window closes the MIDI devices and keeps the
  // settings.
  form->ShowUpdater = nullptr;
  updater.reset();
  form.reset();
  debug.reset();
  return result;
}
