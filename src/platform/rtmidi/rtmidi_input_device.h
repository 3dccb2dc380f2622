#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/midi_in_device.h"

class RtMidiIn;

namespace tremolynx::platform {

// An input port of the ALSA sequencer, opened through RtMidi. The listener hears from RtMidi's
// callback thread; system-exclusive messages arrive whole and go into the queued buffers.
class RtMidiInputDevice : public MidiInDevice {
 public:
  static std::unique_ptr<MidiInDevice> Open(const std::string& name, MidiInListener* listener);
  ~RtMidiInputDevice() override;

 private:
  explicit RtMidiInputDevice(MidiInListener* listener);
  static void Received(double time_stamp, std::vector<unsigned char>* message, void* self);

  std::unique_ptr<RtMidiIn> in_;
};

}  // namespace tremolynx::platform
