// Writing and reading a large standard MIDI file: 16 tracks of 100000 events each, notes under
// running status with a tempo change every 1000 events. Reports throughput in file bytes, the
// allocations per event of a read, and the peak resident memory a read adds, relative to the
// file size.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "allocation_counter.h"
#include "midi/midi_data.h"

namespace tremolynx {
namespace {

constexpr int kTracks = 16;

// Fills data with the benchmark's song: every track full up to MaxTrackEvents.
void BuildSong(TMidiData& data) {
  data.NewFile();
  data.SetPPQN(480);
  for (int t = 0; t < kTracks; ++t) {
    data.AddTrack(t);
    TMidiTrackStream& track = *data.Tracks(t);
    const auto channel = static_cast<uint8_t>(t);
    int32_t tick = 0;
    for (int i = 0; track.EventCount() < MaxTrackEvents; ++i) {
      tick += (i % 3 == 0) ? 0 : 60;
      if (i % 1000 == 999) {
        const uint8_t tempo[] = {0x07, static_cast<uint8_t>(i / 1000), 0x20};
        track.InsertMetaEvent(tick, 0x51, tempo);
      } else {
        // Note-ons with velocity 0 as note-offs: one status byte for long runs.
        const auto note = static_cast<uint8_t>(36 + (i * 7) % 60);
        track.InsertEvent(tick, TEventData(0x90 | channel, note, i % 2 ? 0 : 100), 0);
      }
    }
  }
}

struct SongFile {
  SongFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "midibench.XXXXXX").string();
    Folder = mkdtemp(pattern.data());
    Path = (std::filesystem::path(Folder) / "song.mid").string();
    TMidiData data;
    BuildSong(data);
    data.SetFileName(Path);
    data.SaveToFile();
    Size = static_cast<int64_t>(std::filesystem::file_size(Path));
  }
  ~SongFile() { std::filesystem::remove_all(Folder); }

  std::string Folder;
  std::string Path;
  int64_t Size = 0;
};

const SongFile& Song() {
  static const SongFile song;
  return song;
}

// Resident memory in bytes: the current figure, or the peak since the last reset.
long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  return 0;
}

void ResetPeakResident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_WriteMidiFile(benchmark::State& state) {
  TMidiData data;
  BuildSong(data);
  data.SetFileName(Song().Folder + "/written.mid");
  for (auto _ : state) data.SaveToFile();
  state.SetBytesProcessed(state.iterations() * Song().Size);
  state.counters["file_MB"] = static_cast<double>(Song().Size) / 1e6;
}
BENCHMARK(BM_WriteMidiFile)->Unit(benchmark::kMillisecond);

void BM_ReadMidiFile(benchmark::State& state) {
  long allocated = 0;
  long events = 0;
  for (auto _ : state) {
    TMidiData data;
    data.SetFileName(Song().Path);
    const long before = bench::AllocationCount();
    data.SetActive(true);
    allocated += bench::AllocationCount() - before;
    for (int t = 0; t < data.TrackCount(); ++t) events += data.Tracks(t)->EventCount();
    state.PauseTiming();
    data.Clear();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * Song().Size);
  state.counters["allocations_per_event"] =
      static_cast<double>(allocated) / static_cast<double>(events);
}
BENCHMARK(BM_ReadMidiFile)->Unit(benchmark::kMillisecond);

// One read, measured for memory: the peak resident memory it adds and what stays resident
// while the file is loaded, both relative to the file size.
void BM_ReadMidiFileMemory(benchmark::State& state) {
  double peak = 0;
  double loaded = 0;
  for (auto _ : state) {
    const long baseKb = StatusKb("VmRSS:");
    ResetPeakResident();
    {
      TMidiData data;
      data.SetFileName(Song().Path);
      data.SetActive(true);
      loaded = static_cast<double>(StatusKb("VmRSS:") - baseKb) * 1024;
    }
    peak = static_cast<double>(StatusKb("VmHWM:") - baseKb) * 1024;
  }
  state.counters["peak_rss_per_file_byte"] = peak / static_cast<double>(Song().Size);
  state.counters["loaded_rss_per_file_byte"] = loaded / static_cast<double>(Song().Size);
}
BENCHMARK(BM_ReadMidiFileMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tremolynx

BENCHMARK_MAIN();
