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

constexpr int32_t kTrackCount = 17;
constexpr uint8_t kMetaText = 0x01;
constexpr uint8_t kMetaCopyright = 0x02;
constexpr uint8_t kMetaTrackName = 0x03;
constexpr uint8_t kMetaMarker = 0x06;
constexpr uint8_t kMetaTempo = 0x51;

void InsertText(MidiTrackStream& track, int32_t tick, uint8_t metaType, std::string_view text) {
  track.InsertMetaEvent(tick, metaType,
                        {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// A channel message into the track of its channel; false when the channel has no track or a data
// byte is no MIDI data byte (a reader would take it for a status and misread the rest).
bool InsertChannelEvent(MidiFile& data, uint32_t timeMs, uint8_t status, uint16_t channel,
                        uint16_t data1, uint16_t data2) {
  if (channel >= 16 || data1 >= 0x80 || data2 >= 0x80) return false;
  const EventData event(static_cast<uint8_t>(status | channel), static_cast<uint8_t>(data1),
                         static_cast<uint8_t>(data2));
  data.Tracks(channel + 1)->InsertEvent(SequenceFileTicks(timeMs), event, 0);
  return true;
}

void InsertItem(MidiFile& data, const SequenceItem& item) {
  using namespace sequence_kind;
  switch (item.Kind) {
    case kNoteOn:
      InsertChannelEvent(data, item.Time, midi_status::kNoteOn, item.Channel, item.Data1,
                         item.Data2);
      break;
    case kNoteOff:
      InsertChannelEvent(data, item.Time, midi_status::kNoteOff, item.Channel, item.Data1,
                         item.Data2);
      break;
    case kTimedNote:
      // The end wraps modulo 2^32 like every sequence time.
      if (InsertChannelEvent(data, item.Time, midi_status::kNoteOn, item.Channel, item.Data1,
                             item.Data2))
        InsertChannelEvent(data, item.Time + item.Param, midi_status::kNoteOff, item.Channel,
                           item.Data1, item.Data2);
      break;
    case kProgramChange:
      // The channel is in Data2; the bank in Channel is not written.
      InsertChannelEvent(data, item.Time, midi_status::kProgramChange, item.Data2, item.Data1, 0);
      break;
    case kVolume:
      InsertChannelEvent(data, item.Time, midi_status::kController, item.Channel, kVolumeController,
                         item.Data1);
      break;
    case kLoopMarker:
    case kEventMarker:
      InsertText(*data.Tracks(0), SequenceFileTicks(item.Time), kMetaMarker,
                 (item.Kind == kLoopMarker ? "QXL" : "QXE") + std::to_string(item.Param));
      break;
    case kController:
      InsertChannelEvent(data, item.Time, midi_status::kController, item.Channel, item.Data1,
                         item.Data2);
      break;
    case kPitchBend:
      InsertChannelEvent(data, item.Time, midi_status::kPitchBend, item.Channel, item.Data1,
                         item.Data2);
      break;
    default:
      break;
  }
}

}  // namespace

int32_t SequenceFileTicks(uint32_t timeMs) {
  // At most (2 x (2^32 - 1) + 2) / 5 < 2^31: always a valid tick.
  return static_cast<int32_t>((2 * static_cast<uint64_t>(timeMs) + 2) / 5);
}

void SaveToMidiFile(const MidiSequence& sequence, const std::string& title,
                    const std::string& fileName) {
  const std::vector<SequenceItem> items = sequence.Snapshot();

  MidiFile data;
  data.NewFile();
  data.SetPPQN(kSequenceFilePpqn);
  for (int32_t track = 0; track < kTrackCount; ++track) data.AddTrack(track);

  MidiTrackStream& conductor = *data.Tracks(0);
  constexpr uint32_t tempo = kSequenceFileTempoUsPerQuarter;
  constexpr std::array<uint8_t, 3> tempoBytes = {static_cast<uint8_t>(tempo >> 16),
                                                 static_cast<uint8_t>(tempo >> 8),
                                                 static_cast<uint8_t>(tempo)};
  conductor.InsertMetaEvent(0, kMetaTempo, tempoBytes);
  InsertText(conductor, 1, kMetaCopyright, title + " :: Created with Tremolynx");
  InsertText(conductor, 2, kMetaTrackName, title);
  InsertText(conductor, 2, kMetaText, title);

  for (const SequenceItem& item : items) InsertItem(data, item);

  data.SetFileName(fileName);
  data.SaveToFile();
}

}  // namespace tremolynx
