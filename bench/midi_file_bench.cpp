// Writing and reading a large standard MIDI file: 16 tracks of 100000 events each, notes under
// running status with a tempo change every 1000 events. Reports throughput in file bytes and
// events, the allocations per event of a read, and the peak resident memory a read adds,
// relative to the file size.
//
// Reading a corpus of files shaped like real songs (a conductor track and up to 16 instrument
// tracks, 500 to 12000 events a file), through MidiFile and through the least a reader can do
// with the same parser: one read of the file, then per chunk a counting pass and a storing pass
// into plain vectors. The goal is MidiFile within twice the time of the minimal reader.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "midi/midi_file.h"
#include "midi/track_chunk_codec.h"

namespace tremolynx {
namespace {

constexpr int kTracks = 16;

// Fills data with the benchmark's song: every track full up to MaxTrackEvents.
void BuildSong(MidiFile& data) {
  data.NewFile();
  data.SetPPQN(480);
  for (int t = 0; t < kTracks; ++t) {
    data.AddTrack(t);
    MidiTrackStream& track = *data.Tracks(t);
    const auto channel = static_cast<uint8_t>(t);
    int32_t tick = 0;
    for (int i = 0; track.EventCount() < kMaxTrackEvents; ++i) {
      tick += (i % 3 == 0) ? 0 : 60;
      if (i % 1000 == 999) {
        const uint8_t tempo[] = {0x07, static_cast<uint8_t>(i / 1000), 0x20};
        track.InsertMetaEvent(tick, 0x51, tempo);
      } else {
        // Note-ons with velocity 0 as note-offs: one status byte for long runs.
        const auto note = static_cast<uint8_t>(36 + (i * 7) % 60);
        track.InsertEvent(tick, EventData(0x90 | channel, note, i % 2 ? 0 : 100), 0);
      }
    }
  }
}

struct SongFile {
  SongFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "midibench.XXXXXX").string();
    folder = mkdtemp(pattern.data());
    path = (std::filesystem::path(folder) / "song.mid").string();
    MidiFile data;
    BuildSong(data);
    data.SetFileName(path);
    data.SaveToFile();
    size = static_cast<int64_t>(std::filesystem::file_size(path));
  }
  ~SongFile() { std::filesystem::remove_all(folder); }

  std::string folder;
  std::string path;
  int64_t size = 0;
};

const SongFile& Song() {
  static const SongFile kSong;
  return kSong;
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
  MidiFile data;
  BuildSong(data);
  data.SetFileName(Song().folder + "/written.mid");
  for (auto _ : state) data.SaveToFile();
  state.SetBytesProcessed(state.iterations() * Song().size);
  state.counters["file_MB"] = static_cast<double>(Song().size) / 1e6;
}
BENCHMARK(BM_WriteMidiFile)->Unit(benchmark::kMillisecond);

// A song as sequencers write them: names, tempo and signature on a conductor track, a reset
// sysex, per track a program, controllers, notes ended by note-offs, pitch bends.
void BuildRealisticSong(MidiFile& data, std::mt19937& random, int instrument_tracks,
                        int events_per_track) {
  auto pick = [&](int low, int high) { return std::uniform_int_distribution(low, high)(random); };
  data.NewFile();
  data.SetPPQN(480);
  data.AddTrack(0);
  MidiTrackStream& conductor = *data.Tracks(0);
  conductor.InsertMetaEvent(0, 0x03, std::vector<uint8_t>{'S', 'o', 'n', 'g'});
  conductor.InsertMetaEvent(0, 0x58, std::vector<uint8_t>{4, 2, 24, 8});
  conductor.InsertMetaEvent(0, 0x59, std::vector<uint8_t>{0, 0});
  for (int32_t tick = 0; tick < events_per_track * 60; tick += 480 * 16) {
    const uint8_t tempo[] = {0x07, static_cast<uint8_t>(pick(0, 255)), 0x20};
    conductor.InsertMetaEvent(tick, 0x51, tempo);
  }
  for (int t = 1; t <= instrument_tracks; ++t) {
    data.AddTrack(t);
    MidiTrackStream& track = *data.Tracks(t);
    const auto channel = static_cast<uint8_t>((t - 1) % 16);
    track.InsertMetaEvent(0, 0x03, std::vector<uint8_t>(12, 'i'));
    if (t == 1) {
      const uint8_t reset[] = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
      EventData sysex;
      sysex.status = 0xF0;
      sysex.data_block = new uint8_t[sizeof reset];
      std::copy(std::begin(reset), std::end(reset), sysex.data_block);
      track.InsertEvent(0, sysex, sizeof reset);
    }
    track.InsertEvent(0, EventData(0xC0 | channel, pick(0, 127), 0), 0);
    for (const uint8_t controller : {7, 10, 91, 93})
      track.InsertEvent(0, EventData(0xB0 | channel, controller, pick(0, 127)), 0);
    int32_t tick = 0;
    while (track.EventCount() < events_per_track) {
      tick += 120 * pick(0, 4);
      const auto note = static_cast<uint8_t>(pick(36, 96));
      track.InsertEvent(tick, EventData(0x90 | channel, note, pick(40, 127)), 0);
      track.InsertEvent(tick + 100, EventData(0x80 | channel, note, 64), 0);
      if (pick(0, 9) == 0) track.InsertEvent(tick, EventData(0xE0 | channel, 0, pick(0, 127)), 0);
    }
  }
}

struct Corpus {
  Corpus() {
    std::string pattern = (std::filesystem::temp_directory_path() / "midicorpus.XXXXXX").string();
    folder = mkdtemp(pattern.data());
    std::mt19937 random(7);
    const int shapes[][2] = {{4, 120}, {8, 300}, {10, 300}, {12, 250}, {16, 750}, {6, 500}};
    for (const auto& [tracks, events_per_track] : shapes) {
      MidiFile data;
      BuildRealisticSong(data, random, tracks, events_per_track);
      for (int t = 0; t < data.TrackCount(); ++t) events += data.Tracks(t)->EventCount();
      paths.push_back(folder + "/song" + std::to_string(paths.size()) + ".mid");
      data.SetFileName(paths.back());
      data.SaveToFile();
    }
  }
  ~Corpus() { std::filesystem::remove_all(folder); }

  std::string folder;
  std::vector<std::string> paths;
  long events = 0;
};

const Corpus& RealisticCorpus() {
  static const Corpus kCorpus;
  return kCorpus;
}

// What the minimal reader keeps of a track: the records and their data blocks.
struct MinimalTrack {
  std::vector<TrackEvent> events;
  std::unique_ptr<uint8_t[]> blocks;
};

uint32_t BigEndian32(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         bytes[3];
}

// No checks beyond the parser's and the chunk bounds: a lower bound for a reader, not a reader.
std::vector<MinimalTrack> MinimalRead(const std::string& path) {
  const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  ::fstat(handle, &info);
  const auto size = static_cast<std::size_t>(info.st_size);
  const auto file = std::make_unique_for_overwrite<uint8_t[]>(size);
  if (::read(handle, file.get(), size) != static_cast<ssize_t>(size)) std::abort();
  ::close(handle);

  std::size_t offset = 8 + BigEndian32(file.get() + 4);
  const int tracks = (file[10] << 8) | file[11];
  std::vector<MinimalTrack> out(static_cast<std::size_t>(tracks));
  for (MinimalTrack& track : out) {
    const std::size_t length = BigEndian32(file.get() + offset + 4);
    const std::span<const uint8_t> chunk(file.get() + offset + 8, length);
    offset += 8 + length;
    std::size_t count = 0;
    std::size_t block_bytes = 0;
    track_chunk::Parse(chunk, [&](const track_chunk::ParsedEvent& event) {
      ++count;
      if (event.status >= 0xF0) block_bytes += track_chunk::StoredBlockLength(event);
    });
    track.events.resize(count);
    track.blocks = std::make_unique_for_overwrite<uint8_t[]>(block_bytes);
    TrackEvent* next = track.events.data();
    uint8_t* next_block = track.blocks.get();
    track_chunk::Parse(chunk, [&](const track_chunk::ParsedEvent& event) {
      TrackEvent& record = *next++;
      record.tick = static_cast<int32_t>(event.tick);
      record.event.status = event.status;
      if (event.status < 0xF0) {
        record.event.data1 = event.data1;
        record.event.data2 = event.data2;
        return;
      }
      record.data_length = static_cast<uint16_t>(track_chunk::StoredBlockLength(event));
      record.event.data_block = next_block;
      if (event.status == 0xFF) *next_block++ = event.data1;
      if (!event.block.empty()) std::memcpy(next_block, event.block.data(), event.block.size());
      next_block += event.block.size();
    });
  }
  return out;
}

// Reading and freeing every file of the corpus, once per iteration.
void BM_ReadCorpus(benchmark::State& state) {
  const Corpus& corpus = RealisticCorpus();
  for (auto _ : state) {
    for (const std::string& path : corpus.paths) {
      MidiFile data;
      data.SetFileName(path);
      data.SetActive(true);
      benchmark::DoNotOptimize(data.Tracks(0));
    }
  }
  state.counters["events_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * corpus.events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadCorpus)->Unit(benchmark::kMicrosecond);

void BM_ReadCorpusMinimal(benchmark::State& state) {
  const Corpus& corpus = RealisticCorpus();
  for (auto _ : state) {
    for (const std::string& path : corpus.paths) {
      std::vector<MinimalTrack> tracks = MinimalRead(path);
      benchmark::DoNotOptimize(tracks.data());
    }
  }
  state.counters["events_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * corpus.events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadCorpusMinimal)->Unit(benchmark::kMicrosecond);

void BM_ReadMidiFile(benchmark::State& state) {
  long allocated = 0;
  long events = 0;
  for (auto _ : state) {
    MidiFile data;
    data.SetFileName(Song().path);
    const long before = bench::AllocationCount();
    data.SetActive(true);
    allocated += bench::AllocationCount() - before;
    for (int t = 0; t < data.TrackCount(); ++t) events += data.Tracks(t)->EventCount();
    state.PauseTiming();
    data.Clear();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * Song().size);
  state.counters["allocations_per_event"] =
      static_cast<double>(allocated) / static_cast<double>(events);
  state.counters["events_per_second"] =
      benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadMidiFile)->Unit(benchmark::kMillisecond);

// One read, measured for memory: the peak resident memory it adds and what stays resident
// while the file is loaded, both relative to the file size.
void BM_ReadMidiFileMemory(benchmark::State& state) {
  double peak = 0;
  double loaded = 0;
  for (auto _ : state) {
    const long base_kb = StatusKb("VmRSS:");
    ResetPeakResident();
    {
      MidiFile data;
      data.SetFileName(Song().path);
      data.SetActive(true);
      loaded = static_cast<double>(StatusKb("VmRSS:") - base_kb) * 1024;
    }
    peak = static_cast<double>(StatusKb("VmHWM:") - base_kb) * 1024;
  }
  state.counters["peak_rss_per_file_byte"] = peak / static_cast<double>(Song().size);
  state.counters["loaded_rss_per_file_byte"] = loaded / static_cast<double>(Song().size);
}
BENCHMARK(BM_ReadMidiFileMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tremolynx

BENCHMARK_MAIN();
