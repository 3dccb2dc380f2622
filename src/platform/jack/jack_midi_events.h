#pragma once

#include <jack/midiport.h>

#include <cstdint>
#include <span>

namespace tremolynx::platform {

// Calls `received` with the bytes of each MIDI event of an input port's buffer in this cycle, in
// order. For a process hook: it neither allocates nor blocks, and `received` must not either.
template <typename Received>
void ForEachMidiEvent(void* port_buffer, Received&& received) {
  const uint32_t count = jack_midi_get_event_count(port_buffer);
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, port_buffer, i) == 0 && event.size > 0)
      received(std::span<const uint8_t>(event.buffer, event.size));
  }
}

}  // namespace tremolynx::platform
