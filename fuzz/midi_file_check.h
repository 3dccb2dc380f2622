#pragma once

// What must hold for any bytes given to the MIDI file reader, plain or wrapped in RIFF: it
// either refuses them with one of the system's exceptions or reads a file that plays (an
// iterator seeks through it and plays it to its end on a virtual device) and that the writer
// then writes in a form that reads back to the same events and rewrites to the same bytes.
// Shared by the fuzzer and by the test that replays the corpus and past findings.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "midi/midi_file.h"
#include "midi/riff_stream.h"
#include "midi/virtual_memory_stream.h"
#include "platform/custom_memory_stream.h"
#include "platform/midi_registry.h"
#include "platform/virtual/virtual_midi_driver.h"
#include "playback/midi_iterator.h"
#include "playback/track_outputs.h"
#include "ports/midi_output_port.h"

namespace tremolynx::fuzz {

inline void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "midi file check failed: %s\n", what);
  std::abort();
}

inline std::vector<uint8_t> WriteMidi(const MidiFile& data) {
  // Room far beyond anything a fuzzer input can grow to; only what is written is committed.
  VirtualMemoryStream stream(1 << 30, 0);
  data.WriteHeader(stream);
  data.WriteTracks(stream);
  return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Position());
}

inline bool SameEvents(const MidiTrackStream& a, const MidiTrackStream& b) {
  if (a.EventCount() != b.EventCount()) return false;
  for (int32_t i = 0; i < a.EventCount(); ++i) {
    const TrackEvent& x = *a.EventAt(i);
    const TrackEvent& y = *b.EventAt(i);
    if (x.tick != y.tick || x.event.status != y.event.status) return false;
    const uint8_t status = x.event.status;
    if (status == 0xF0 || status == 0xF7 || status == 0xFF) {
      if (x.data_length != y.data_length) return false;
      if (x.data_length > 0 && std::memcmp(x.event.data_block, y.event.data_block, x.data_length))
        return false;
    } else if (status < 0xF0 &&
               (x.event.data1 != y.event.data1 || x.event.data2 != y.event.data2)) {
      return false;
    }
  }
  return true;
}

// After a successful read: write, read back, compare, write again.
inline void CheckWrittenForm(const MidiFile& read) {
  Require(read.Active(), "a read file is active");
  const std::vector<uint8_t> written = WriteMidi(read);
  MidiFile again;
  CustomMemoryStream stream(written);
  again.LoadFromStream(stream);  // an exception here escapes: the writer made a bad file
  Require(again.TrackCount() == read.TrackCount(), "track count survives writing");
  Require(again.PPQN() == read.PPQN() && again.Format() == read.Format(), "header survives");
  for (int32_t t = 0; t < read.TrackCount(); ++t)
    Require(SameEvents(*read.Tracks(t), *again.Tracks(t)), "events survive writing");
  Require(WriteMidi(again) == written, "rewriting gives the same bytes");
}

// Output device 0 of the process from the first call on: a virtual device, so that playing
// needs no hardware. Installed once; the checks are its only users.
inline platform::VirtualOutput& PlaybackDevice() {
  static const std::shared_ptr<platform::VirtualOutput> device = [] {
    auto driver = std::make_shared<platform::VirtualMidiDriver>();
    auto output = driver->AddOutput("midi file check");
    platform::MidiRegistry::Install({driver});
    return output;
  }();
  return *device;
}

// Seeks to the start, the middle and the end and back by tick, by time and by bar, then plays
// the file from its start in eight steps of its length, as the player would.
inline void CheckPlayback(MidiFile& data) {
  platform::VirtualOutput& device = PlaybackDevice();
  int32_t last_tick = 0;
  for (int32_t t = 0; t < data.TrackCount(); ++t) {
    const MidiTrackStream& track = *data.Tracks(t);
    if (track.EventCount() == 0) continue;
    // Events are stored in file order, at ticks that never decrease.
    const int32_t first = track.EventAt(0)->tick;
    const int32_t last = track.EventAt(track.EventCount() - 1)->tick;
    Require(first >= 0 && last >= first, "ticks start at 0 or later and never decrease");
    last_tick = std::max(last_tick, last);
  }
  TrackOutputs outputs;
  outputs.SetFile(&data);
  outputs.SetActive(true);
  // A virtual device has no long messages to drain when its port closes.
  for (int32_t i = 0; i < outputs.Count(); ++i) outputs.Outputs(i)->port->SetSysexLatency(0);
  {
    MidiIterator iterator;
    iterator.SetFile(&data);
    iterator.SetOutputs(&outputs);
    for (const int32_t tick : {0, last_tick / 2, last_tick, 0, last_tick}) {
      iterator.MoveToTick(tick);
      Require(iterator.Tick() == tick, "a seek by tick reaches its tick");
    }
    const int32_t end_ms = iterator.Time();
    iterator.MoveToTime(end_ms / 2);
    iterator.MoveToBarBeatTick(iterator.Bar(), 0, 0);
    iterator.MoveToTime(0);
    const int32_t step_ms = std::max(end_ms / 8, 0) + 1;
    for (int step = 0; step < 9 && !iterator.AtEnd(); ++step) {
      if (iterator.Time() > std::numeric_limits<int32_t>::max() - step_ms) break;
      iterator.Advance(step_ms);
    }
  }
  device.Clear();
}

inline void CheckRefused(const MidiFile& data) {
  Require(!data.Active() && data.TrackCount() == 0, "a refused file leaves nothing behind");
}

inline void CheckMidiFileInput(std::span<const uint8_t> bytes) {
  {
    MidiFile data;
    CustomMemoryStream stream(bytes);
    try {
      data.LoadFromStream(stream);
    } catch (const Exception&) {
      CheckRefused(data);
    }
    if (data.Active()) {
      CheckPlayback(data);
      CheckWrittenForm(data);
    }
  }
  {
    MidiFile data;
    RiffStream riff(std::make_unique<CustomMemoryStream>(bytes));
    try {
      data.LoadFromRiffStream(riff);
    } catch (const Exception&) {
      CheckRefused(data);
    }
    if (data.Active()) {
      CheckPlayback(data);
      CheckWrittenForm(data);
    }
  }
}

}  // namespace tremolynx::fuzz
