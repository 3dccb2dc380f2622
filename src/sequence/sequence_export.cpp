/*
 * Turns a snapshot of a sequence into a standard MIDI file, built up first and saved in one last
 * step. SaveToMidiFile creates the tracks and the opening meta events, then passes each item to
 * InsertItem, which chooses the MIDI message for its kind. Channel messages go through
 * InsertChannelEvent, which checks them and picks the track; markers go as text to track 0.
 * SequenceFileTicks converts item times on both paths.
 */
#include "sequence/sequence_export.h"

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "midi/event_data.h"
#include "midi/midi_file.h"
#include "midi/midi_track_stream.h"

namespace tremolynx {
namespace {

// One track for tempo, texts and markers, plus one for each of the 16 MIDI channels.
constexpr int32_t kTrackCount = 17;
constexpr uint8_t kMetaText = 0x01;
constexpr uint8_t kMetaCopyright = 0x02;
constexpr uint8_t kMetaTrackName = 0x03;
constexpr uint8_t kMetaMarker = 0x06;
constexpr uint8_t kMetaTempo = 0x51;

void InsertText(MidiTrackStream& track, int32_t tick, uint8_t meta_type, std::string_view text) {
  track.InsertMetaEvent(tick, meta_type,
                        {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// A channel message into the track of its channel; false when the channel has no track or a data
// byte is no MIDI data byte (a reader would take it for a status and misread the rest).
bool InsertChannelEvent(MidiFile& data, uint32_t time_ms, uint8_t status, uint16_t channel,
                        uint16_t data1, uint16_t data2) {
  if (channel >= 16 || data1 >= 0x80 || data2 >= 0x80) return false;
  // The channel check above keeps the OR within the low four bits: a note-on status of 0x90 and
  // channel 9 give 0x99, stored in track 10.
  const EventData event(static_cast<uint8_t>(status | channel), static_cast<uint8_t>(data1),
                        static_cast<uint8_t>(data2));
  data.Tracks(channel + 1)->InsertEvent(SequenceFileTicks(time_ms), event, 0);
  return true;
}

void InsertItem(MidiFile& data, const SequenceItem& item) {
  using namespace sequence_kind;
  switch (item.kind) {
    case kNoteOn:
      InsertChannelEvent(data, item.time, midi_status::kNoteOn, item.channel, item.data1,
                         item.data2);
      break;
    case kNoteOff:
      InsertChannelEvent(data, item.time, midi_status::kNoteOff, item.channel, item.data1,
                         item.data2);
      break;
    case kTimedNote:
      // The end wraps modulo 2^32 like every sequence time.
      if (InsertChannelEvent(data, item.time, midi_status::kNoteOn, item.channel, item.data1,
                             item.data2))
        InsertChannelEvent(data, item.time + item.param, midi_status::kNoteOff, item.channel,
                           item.data1, item.data2);
      break;
    case kProgramChange:
      // The channel is in Data2; the bank in Channel is not written.
      InsertChannelEvent(data, item.time, midi_status::kProgramChange, item.data2, item.data1, 0);
      break;
    case kVolume:
      // The volume moves from Data1 to the message's second data byte, as the first carries the
      // controller number.
      InsertChannelEvent(data, item.time, midi_status::kController, item.channel, kVolumeController,
                         item.data1);
      break;
    case kLoopMarker:
    case kEventMarker:
      // Only Param reaches the text: a loop marker with Param 12 at 1000 ms becomes "QXL12" at
      // tick 400, and its play counts are not written.
      InsertText(*data.Tracks(0), SequenceFileTicks(item.time), kMetaMarker,
                 (item.kind == kLoopMarker ? "QXL" : "QXE") + std::to_string(item.param));
      break;
    case kController:
      InsertChannelEvent(data, item.time, midi_status::kController, item.channel, item.data1,
                         item.data2);
      break;
    case kPitchBend:
      InsertChannelEvent(data, item.time, midi_status::kPitchBend, item.channel, item.data1,
                         item.data2);
      break;
    default:
      break;
  }
}

}  // namespace

// Adding 2 before the integer division by 5 rounds to nearest: 1 ms gives 4 / 5 = 0, 2 ms gives 6
// / 5 = 1 and 4 ms gives 10 / 5 = 2.
int32_t SequenceFileTicks(uint32_t time_ms) {
  // At most (2 x (2^32 - 1) + 2) / 5 < 2^31: always a valid tick.
  return static_cast<int32_t>((2 * static_cast<uint64_t>(time_ms) + 2) / 5);
}

void SaveToMidiFile(const MidiSequence& sequence, const std::string& title,
                    const std::string& file_name) {
  const std::vector<SequenceItem> items = sequence.Snapshot();

  MidiFile data;
  data.NewFile();
  data.SetPPQN(kSequenceFilePpqn);
  // The inserts below dereference Tracks(0) to Tracks(16), so the tracks are added first.
  for (int32_t track = 0; track < kTrackCount; ++track) data.AddTrack(track);

  MidiTrackStream& conductor = *data.Tracks(0);
  constexpr uint32_t kTempo = kSequenceFileTempoUsPerQuarter;
  // A tempo event carries its microseconds per quarter in three bytes, most significant first:
  // 450000 is 0x06DDD0, so 06 DD D0.
  constexpr std::array<uint8_t, 3> kTempoBytes = {static_cast<uint8_t>(kTempo >> 16),
                                                  static_cast<uint8_t>(kTempo >> 8),
                                                  static_cast<uint8_t>(kTempo)};
  conductor.InsertMetaEvent(0, kMetaTempo, kTempoBytes);
  InsertText(conductor, 1, kMetaCopyright, title + " :: Created with Tremolynx");
  InsertText(conductor, 2, kMetaTrackName, title);
  InsertText(conductor, 2, kMetaText, title);

  for (const SequenceItem& item : items) InsertItem(data, item);

  data.SetFileName(file_name);
  data.SaveToFile();
}

}  // namespace tremolynx
