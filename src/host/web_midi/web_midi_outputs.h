#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>

namespace tremolynx {

class MidiOutputPort;

// The output devices as a page's Web MIDI reaches them: one output port per device, opened on
// first use and kept for the program's life. Each port shares its device with the program's
// other ports (the movie's notes, the file player), and counts the notes it started itself, so
// that ReleaseNotes releases exactly those Web MIDI left sounding.
//
// Threads: Open and ReleaseNotes on the user-interface thread; Send from any thread (the
// scheduler's, for every message a page sends).
class WebMidiOutputs {
 public:
  WebMidiOutputs();
  ~WebMidiOutputs();
  WebMidiOutputs(const WebMidiOutputs&) = delete;
  WebMidiOutputs& operator=(const WebMidiOutputs&) = delete;

  // Opens the port of output device `device` unless it is open. Raises MidiOutputPortError
  // ("Unable to open port") when the device cannot be opened; it is tried again next time.
  void Open(int device);
  // Sends one whole message to the device, which Open has opened: a channel message through the
  // port's channel path (so that its notes are counted), any other as a system message. A device
  // that was never opened gets nothing.
  void Send(int device, std::span<const uint8_t> message);
  // Releases the notes that Web MIDI left sounding on every device, lifting the sustain pedal.
  void ReleaseNotes();
  // Devices were plugged in or pulled out: a port whose device went stops sending, and one whose
  // device is back opens it anew (the system's old link to it is dead). Ports stay in the list,
  // as the scheduler's thread may be sending through them.
  void FollowDevices();

 private:
  MidiOutputPort* Port(int device) const;

  // Guards the map; a port, once in it, stays until destruction, and is thread-safe itself.
  mutable std::mutex lock_;
  std::map<int, std::unique_ptr<MidiOutputPort>> ports_;
};

}  // namespace tremolynx
