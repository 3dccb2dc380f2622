#pragma once

#include <cstdint>

namespace tremolynx {

// The kind codes of a SequenceItem. Values 9 to 15 may arrive in an exchange text; they are kept
// and written back unchanged, and nothing plays or exports them.
namespace sequence_kind {
inline constexpr uint8_t kNoteOn = 0;
inline constexpr uint8_t kNoteOff = 1;
// A note with its length in Param (ms).
inline constexpr uint8_t kTimedNote = 2;
// Bank in Channel, program in Data1 and, unlike every other kind, the MIDI channel in Data2.
inline constexpr uint8_t kProgramChange = 3;
// Controller 7, volume in Data1.
inline constexpr uint8_t kVolume = 4;
// The controller a kVolume item changes.
inline constexpr uint8_t kVolumeController = 7;
// Time is the end of the looped stretch, Param the time playback jumps back to, Channel how many
// times the stretch plays in all (0: without end) and Data1 the repeats still to make.
inline constexpr uint8_t kLoopMarker = 5;
// Event number in Param.
inline constexpr uint8_t kEventMarker = 6;
inline constexpr uint8_t kController = 7;
// Least significant 7 bits in Data1, most significant in Data2.
inline constexpr uint8_t kPitchBend = 8;
}  // namespace sequence_kind

// One timed action of a sequence. Time is in milliseconds from the sequence's time origin; Time
// and Param use the full unsigned 32-bit range. Channel, Data1 and Data2 hold 0 to 255 (two hex
// digits in the exchange text), so nothing guarantees that a channel field names a MIDI channel:
// whoever sends or exports an item checks that. Played belongs to the sequence player and is not
// part of the exchange text.
struct SequenceItem {
  uint8_t kind = 0;
  uint32_t time = 0;
  uint32_t param = 0;
  uint16_t channel = 0;
  uint16_t data1 = 0;
  uint16_t data2 = 0;
  bool played = false;

  friend bool operator==(const SequenceItem&, const SequenceItem&) = default;
};

}  // namespace tremolynx
