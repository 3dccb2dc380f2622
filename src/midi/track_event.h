#pragma once

#include <cstdint>

#include "midi/event_data.h"

namespace tremolynx {

// One stored event of a track: its absolute time, the byte count of its data block (sysex and
// meta events; see EventData) and the event. Records lie back to back in a track's memory.
struct TrackEvent {
  int32_t tick = 0;
  uint16_t data_length = 0;
  EventData event;
};

}  // namespace tremolynx
