#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/listed_port_names.h"
#include "platform/midi_driver.h"
#include "platform/rtmidi/alsa_announce_watch.h"

namespace tremolynx::platform {

// The ALSA sequencer's ports through RtMidi, when /dev/snd/seq exists. The program's own ports
// never appear in the lists, and the library's error chatter is kept off stderr. (JACK's ports
// have a driver of their own.)
class RtMidiDriver : public MidiDriver {
 public:
  RtMidiDriver();

  std::vector<std::string> ListOutputs() override;
  std::vector<std::string> ListInputs() override;
  std::unique_ptr<MidiOutDevice> OpenOutput(int index) override;
  std::unique_ptr<MidiInDevice> OpenInput(int index, MidiInListener* listener) override;
  // Through the sequencer's announcements; with no sequencer there is nothing to tell.
  bool StartWatching(std::function<void()> on_change) override;
  void StopWatching() override;

 private:
  // Port names as RtMidi gives them.
  ListedPortNames listed_;
  std::mutex watch_lock_;
  std::unique_ptr<AlsaAnnounceWatch> watch_;
};

}  // namespace tremolynx::platform
