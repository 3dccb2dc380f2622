#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "host/base/user_questions.h"
#include "host/bridge/watchdog.h"
#include "host/downloads/download_rule.h"
#include "host/input/input_relay.h"
#include "host/web_midi/device_watch.h"

namespace tremolynx {

class DebugSink;
class FilePlayback;
class MidiComponents;
class MovieBridge;
class MovieCommands;
class Recorder;
class SequencePlayback;
struct Settings;
class SettingsFile;
class SiteAccess;
class AllowedSiteList;
class WebMidi;
namespace platform {
class TimerService;
}

// The program: the movie bridge and every role the movie's commands reach, built and hooked
// together at start-up and for the program's whole life. Its windows come from the layer above,
// through the questions to the user, the debug sink and the roles' signals. Start-up loads the
// settings, opens the MIDI devices, loads the movie and tells it the version; the end keeps the
// settings.
//
// Threads: user-interface thread; the roles say which of their calls run elsewhere.
class Program {
 public:
  struct Options {
    QString executable_path;  // the movie is found from it (MoviePath)
    quint16 bridge_port = 0;
    QString settings_path;  // empty: settings are neither read nor written
    // The clock of the watchdog and of command time stamps; the system tick count by default.
    std::function<uint32_t()> ticks;
    // The player's timer; the system's by default.
    platform::TimerService* timers = nullptr;
    // Where downloaded MIDI files go; the user's cache folder for the program by default.
    QString cache_folder;
    // How the hosts of the MIDI files that sites load are resolved; the system's resolver by
    // default.
    HostResolver resolve_host;
    // How the program is ended; QCoreApplication::quit by default.
    std::function<void()> terminate;
    // How often the controller and pitch-bend values and the movie's silence are checked.
    int controller_report_ms = InputRelay::kDefaultReportPeriodMs;
    int watchdog_period_ms = Watchdog::kDefaultPeriodMs;
    // How often, while a page has MIDI access, the devices are looked at again.
    int device_watch_ms = DeviceWatch::kDefaultPeriodMs;
  };

  explicit Program(Options options);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Who answers the questions to the user; nullptr: nobody (nothing is shown or saved, and every
  // site is denied). `questions` must outlive its use here.
  void SetUserQuestions(UserQuestions* questions);
  // Where the movie's commands are echoed; none by default.
  void SetDebugSink(DebugSink* debug);
  // The user closed the program's window: the output device closes and the program ends.
  void End();

  MovieBridge& Bridge();
  MidiComponents& Components();
  MovieCommands& Commands();
  FilePlayback& Playback();
  InputRelay& Relay();
  SequencePlayback& Sequences();
  WebMidi& WebMidiAccess();
  Watchdog& MovieWatchdog();
  SiteAccess& Sites();
  // The settings as they were read at start-up.
  const Settings& LoadedSettings() const;
  // The sites allowed for good, for the configuration dialog.
  AllowedSiteList& AllowedSites();

 private:
  // The questions of the roles, passed on to whoever answers them now.
  class ForwardedQuestions : public UserQuestions {
   public:
    void SetTarget(UserQuestions* target) { target_ = target; }
    void Alert(const QString& text, const std::optional<QString>& site) override {
      target_->Alert(text, site);
    }
    std::optional<QString> AskSaveFileName(const std::optional<QString>& site) override {
      return target_->AskSaveFileName(site);
    }
    bool AskAccess(const QString& origin, bool sysex) override {
      return target_->AskAccess(origin, sysex);
    }

   private:
    UserQuestions* target_ = nullptr;
  };

  void StartUp();

  Options options_;
  std::function<uint32_t()> ticks_;
  std::unique_ptr<SettingsFile> settings_file_;
  std::unique_ptr<MovieBridge> bridge_;
  NobodyToAsk nobody_;
  ForwardedQuestions questions_;
  std::unique_ptr<MidiComponents> components_;
  std::unique_ptr<Watchdog> watchdog_;
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<InputRelay> input_relay_;
  std::unique_ptr<FilePlayback> file_playback_;
  std::unique_ptr<SequencePlayback> sequences_;
  std::unique_ptr<WebMidi> web_midi_;
  std::unique_ptr<SiteAccess> site_access_;
  std::unique_ptr<MovieCommands> commands_;
};

}  // namespace tremolynx
