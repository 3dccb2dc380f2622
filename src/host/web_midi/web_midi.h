#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tremolynx {

class DeviceWatch;
class MovieBridge;
class WebMidiInputs;
class WebMidiOutputs;
class WebMidiScheduler;

// Web MIDI through the program: the commands by which a page (its own or a granted site's)
// reaches the program's MIDI devices as whole messages at times of its choosing, and the device
// list it gets with its access (docs/protocol.md, "Web MIDI"). The outputs, the scheduled
// messages and the page's inputs are roles of their own; this holds the page's access and checks
// every command before it reaches them.
//
// A page has no MIDI access until it asks ("midiAccess"); system exclusive is enabled when it
// asks for it and, for a site, only when the site's grant includes it (the predicate given).
// Errors raise Exception with one line for the error log, and the command does nothing else.
//
// Threads: user-interface thread; the roles say which of their work runs elsewhere.
class WebMidi {
 public:
  // Whether the grant of the site of `origin` (as SiteAccess normalised it) includes system
  // exclusive.
  using SysexGrant = std::function<bool(const QString& origin)>;

  // `bridge` must outlive this. While a page has access, the devices are looked at again every
  // `device_watch_ms` for devices plugged in or pulled out.
  WebMidi(MovieBridge& bridge, SysexGrant sysex_granted, int device_watch_ms);
  // Shuts down as Shutdown does.
  ~WebMidi();
  WebMidi(const WebMidi&) = delete;
  WebMidi& operator=(const WebMidi&) = delete;

  // The commands; `site` is the granted site whose relayed command this is, nothing for the
  // page's own.
  void Access(const std::string& args, const std::optional<QString>& site);
  void Clock(const std::string& args);
  void Send(const std::string& args);
  void Clear(const std::string& args);
  void OpenInput(const std::string& args);
  void CloseInput(const std::string& args);

  // The page's MIDI access ends (another page has the program, or its site was removed): what
  // waited to be sent is dropped, the inputs are closed and the notes Web MIDI left sounding are
  // released, and the next page starts without MIDI access.
  void EndAccess();

  // Devices appeared, went or came back: the page hears the new list ("midiDevices"), and its
  // inputs whose device went are closed, so that opening them once they are back opens them anew.
  void OnDevicesChanged();

  bool HasAccess() const { return access_; }
  bool SystemExclusive() const { return sysex_; }
  // Scheduled messages still waiting.
  size_t PendingCount() const;

  // Stops the scheduler's thread and closes the inputs; the program's end comes after this.
  void Shutdown();

 private:
  // The device list as "midiDevices" says it.
  QString DeviceList() const;
  int OutputDevice(const char* command, const std::string& id) const;
  int InputDevice(const char* command, const std::string& id) const;
  void RequireAccess(const char* command) const;

  MovieBridge& bridge_;
  SysexGrant sysex_granted_;
  bool access_ = false;
  bool sysex_ = false;
  // Declared so that the scheduler, which sends to the outputs, goes before them.
  std::unique_ptr<WebMidiOutputs> outputs_;
  std::unique_ptr<WebMidiScheduler> scheduler_;
  std::unique_ptr<WebMidiInputs> inputs_;
  std::unique_ptr<DeviceWatch> device_watch_;
};

}  // namespace tremolynx
