#pragma once

#include <memory>

#include "host/web_midi/web_midi_outputs.h"
#include "host/web_midi/web_midi_scheduler.h"

namespace tremolynx {

// What one page's Web MIDI owns from its "midiAccess" on: its system-exclusive grant, the messages
// it scheduled, and output ports of its own on the shared devices, which count the notes it
// started, so that its end releases those and no other page's. Its inputs are held by
// WebMidiInputs, under its session. Destroying it drops what it scheduled, unsent, and releases its
// notes.
//
// Threads: user-interface thread; the scheduler sends from its timer's thread.
class WebMidiSession {
 public:
  // `shared`, the room every page's scheduled messages share, must outlive this.
  explicit WebMidiSession(WebMidiScheduler::SharedBound& shared);
  ~WebMidiSession();
  WebMidiSession(const WebMidiSession&) = delete;
  WebMidiSession& operator=(const WebMidiSession&) = delete;

  WebMidiOutputs& Outputs() { return *outputs_; }
  WebMidiScheduler& Scheduler() { return *scheduler_; }

  // Whether "midiAccess" enabled system exclusive for the page.
  void SetSystemExclusive(bool enabled) { sysex_ = enabled; }
  bool SystemExclusive() const { return sysex_; }

 private:
  bool sysex_ = false;
  // Declared so that the scheduler, which sends to the outputs, goes before them.
  std::unique_ptr<WebMidiOutputs> outputs_;
  std::unique_ptr<WebMidiScheduler> scheduler_;
};

}  // namespace tremolynx
