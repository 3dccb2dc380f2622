#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/web_midi/web_midi_scheduler.h"

namespace tremolynx {

class DeviceWatch;
class WebMidiInputs;
class WebMidiSession;

// Web MIDI through the program: the commands by which pages (the program's own or granted sites')
// reach the program's MIDI devices as whole messages at times of their choosing, and the device
// list each gets with its access (docs/protocol.md, "Web MIDI"). Any number of pages at once, each
// named by the session of its connection, each with what it owns (WebMidiSession); this checks
// every command before it reaches them, and holds what they share: the inputs, the room for
// scheduled messages, the watch on the devices.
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
  // Sends a variable to the page of one session.
  using Tell = std::function<void(quint64 session, const QString& name, const QString& value)>;

  // While a page has access, the devices are looked at again every `device_watch_ms` where the
  // drivers cannot tell of devices plugged in or pulled out.
  WebMidi(Tell tell, SysexGrant sysex_granted, int device_watch_ms);
  // Shuts down as Shutdown does.
  ~WebMidi();
  WebMidi(const WebMidi&) = delete;
  WebMidi& operator=(const WebMidi&) = delete;

  // Runs the Web MIDI command `command` ("midiAccess" ...) of `session`; `site` is the granted
  // site whose command it is, nothing for the program's own page. False when `command` is none of
  // them.
  bool Run(quint64 session, const std::optional<QString>& site, const QString& command,
           const std::string& args);

  // The session's page is gone: what it scheduled is dropped, its inputs are closed for it and
  // the notes it left sounding are released. A later command of the same session starts without
  // access. Nothing when it never asked for access.
  void EndSession(quint64 session);

  // Devices appeared, went or came back: each page with access hears the new list
  // ("midiDevices"), and inputs whose device went are closed, so that opening them once they are
  // back opens them anew.
  void OnDevicesChanged();

  // The sessions that asked for access and have not ended.
  size_t SessionCount() const { return sessions_.size(); }
  // Scheduled messages still waiting, of every page.
  size_t PendingCount() const { return shared_bound_.PendingCount(); }

  // Ends every session and closes the inputs; the program's end comes after this.
  void Shutdown();

 private:
  // The commands of the session `id`.
  void Access(quint64 id, const std::optional<QString>& site, const std::string& args);
  void Clock(quint64 id, const std::string& args);
  void Send(quint64 id, const std::string& args);
  void Clear(quint64 id, const std::string& args);
  void OpenInput(quint64 id, const std::string& args);
  void CloseInput(quint64 id, const std::string& args);

  // The devices present as "midiDevices" lists them, and the whole answer to one page.
  static QString Devices();
  void TellDevices(quint64 id, const WebMidiSession& session, const QString& devices);
  // The session, which has access once it exists; raises naming `command` for one without.
  WebMidiSession& RequireAccess(quint64 id, const char* command) const;
  WebMidiSession* Find(quint64 id) const;
  void UpdateWatching();

  Tell tell_;
  SysexGrant sysex_granted_;
  // Declared before the sessions, whose schedulers take room in it.
  WebMidiScheduler::SharedBound shared_bound_;
  std::unique_ptr<WebMidiInputs> inputs_;
  // The sessions that have access.
  std::map<quint64, std::unique_ptr<WebMidiSession>> sessions_;
  std::unique_ptr<DeviceWatch> device_watch_;
};

}  // namespace tremolynx
