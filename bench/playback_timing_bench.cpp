// How close to its ideal time each event of a real multi-track file leaves the player: the file
// plays in real time on the system timer to a virtual device, and every message's arrival is
// compared with its time in the file's tempo map. Reports the mean, median, 99th percentile and
// largest error, the drift between the first and the last minute, and the CPU time the process
// used per minute of music. The file lasts 3 minutes (TREMOLYNX_BENCH_SECONDS changes that).
//
// By design an event goes out in the first 4 ms period whose position has passed its tick, so
// the error is the period's phase, 0 to 4 ms, plus one tick (an event at exactly the position's
// tick waits for the next move; 0.8 to 1.3 ms in this file). The "beyond_tick" figures take that
// tick off: what remains is the period and anything of ours.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <numeric>
#include <thread>
#include <vector>

#include "midi/midi_data.h"
#include "midi/midi_track_stream.h"
#include "platform/midi_registry.h"
#include "platform/timer_service.h"
#include "platform/virtual/virtual_midi_driver.h"
#include "playback/midi_player.h"
#include "playback/track_outputs.h"

namespace tremolynx {
namespace {

constexpr int32_t kPPQN = 480;
constexpr int kTracks = 4;

double CpuSeconds() {
  timespec cpu{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  return static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
}

// A tempo change every 8 bars between 96 and 160 beats per minute (whole milliseconds per
// quarter, as the player keeps them), and on each track a note every sixteenth, each track on its
// own channel.
struct Song {
  TMidiData Data;
  std::vector<std::pair<int32_t, double>> TempoMap;  // tick, microseconds per tick from there
  double Seconds = 0;
};

void MakeSong(Song& song, double seconds) {
  song.Data.NewFile();
  song.Data.SetPPQN(kPPQN);
  for (int t = 0; t < kTracks; ++t) song.Data.AddTrack(t);
  const int32_t sixteenth = kPPQN / 4;
  const int32_t eightBars = kPPQN * 4 * 8;
  double elapsed = 0;
  int32_t tick = 0;
  for (int section = 0; elapsed < seconds; ++section) {
    const uint32_t usPerQuarter = 60000000 / (96 + (section * 37) % 65) / 1000 * 1000;
    song.Data.Tracks(0)->InsertMetaEvent(
        tick, 0x51,
        std::vector<uint8_t>{static_cast<uint8_t>(usPerQuarter >> 16),
                             static_cast<uint8_t>(usPerQuarter >> 8),
                             static_cast<uint8_t>(usPerQuarter)});
    song.TempoMap.push_back({tick, static_cast<double>(usPerQuarter) / kPPQN});
    for (int32_t at = tick; at < tick + eightBars; at += sixteenth) {
      for (int t = 0; t < kTracks; ++t) {
        const auto note = static_cast<uint8_t>(48 + (at / sixteenth + t * 5) % 36);
        song.Data.Tracks(t)->InsertEvent(at, TEventData(static_cast<uint8_t>(0x90 + t), note, 100),
                                         0);
        song.Data.Tracks(t)->InsertEvent(at + sixteenth / 2,
                                         TEventData(static_cast<uint8_t>(0x80 + t), note, 0), 0);
      }
    }
    elapsed += eightBars * static_cast<double>(usPerQuarter) / kPPQN / 1e6;
    tick += eightBars;
  }
  song.Seconds = elapsed;
}

double IdealMicroseconds(const Song& song, int32_t tick) {
  double us = 0;
  for (size_t i = 0; i < song.TempoMap.size(); ++i) {
    const int32_t from = song.TempoMap[i].first;
    const int32_t to = i + 1 < song.TempoMap.size() ? song.TempoMap[i + 1].first : INT32_MAX;
    if (tick <= from) break;
    us += (std::min(tick, to) - from) * song.TempoMap[i].second;
  }
  return us;
}

void BM_PlaybackTiming(benchmark::State& state) {
  const char* override = std::getenv("TREMOLYNX_BENCH_SECONDS");
  const double seconds = override != nullptr ? std::atof(override) : 180.0;
  auto driver = std::make_shared<platform::VirtualMidiDriver>();
  auto device = driver->AddOutput("timing");
  platform::MidiRegistry::Install({driver});
  Song song;
  MakeSong(song, seconds);

  for (auto _ : state) {
    TTrackOutputs routing;
    routing.SetMidiData(&song.Data);
    routing.SetActive(true);
    TMidiPlayer player;
    player.SetTimerPeriod(1);
    player.SetTimerResolution(4);
    player.SetTrackOutputs(&routing);
    std::atomic<bool> done{false};
    player.OnStop = [&](TMidiPlayer*) { done = true; };
    device->Clear();

    const double cpuBefore = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    player.SetPlay(true);
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double cpuUsed = CpuSeconds() - cpuBefore;
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

    // Each track plays on its own channel, in its stored order: pair them up by channel.
    std::map<int, std::vector<std::chrono::steady_clock::time_point>> sent;
    for (const auto& message : device->Messages())
      if ((message.Data[0] & 0xE0) == 0x80) sent[message.Data[0] & 0x0F].push_back(message.Time);
    std::vector<double> errorsMs;
    std::vector<double> beyondTickMs;
    double firstMinute = 0, lastMinute = 0;
    int firstCount = 0, lastCount = 0;
    for (int t = 0; t < kTracks; ++t) {
      const TMidiTrackStream& track = *song.Data.Tracks(t);
      size_t index = 0;
      for (int32_t e = 0; e < track.EventCount(); ++e) {
        const TTrackEvent& event = *track.EventAt(e);
        if ((event.Event.Status & 0xE0) != 0x80 || index >= sent[t].size()) continue;
        const double ideal = IdealMicroseconds(song, event.Tick) / 1000.0;
        const double actual =
            std::chrono::duration<double, std::milli>(sent[t][index++] - start).count();
        const double error = actual - ideal;
        errorsMs.push_back(error);
        beyondTickMs.push_back(error - (IdealMicroseconds(song, event.Tick + 1) / 1000.0 - ideal));
        if (ideal < 60000) firstMinute += error, ++firstCount;
        if (ideal > song.Seconds * 1000 - 60000) lastMinute += error, ++lastCount;
      }
    }
    std::sort(errorsMs.begin(), errorsMs.end());
    std::sort(beyondTickMs.begin(), beyondTickMs.end());
    state.counters["beyond_tick_p99_ms"] = beyondTickMs[beyondTickMs.size() * 99 / 100];
    state.counters["beyond_tick_max_ms"] = beyondTickMs.back();
    state.counters["events"] = static_cast<double>(errorsMs.size());
    state.counters["mean_ms"] =
        std::accumulate(errorsMs.begin(), errorsMs.end(), 0.0) / errorsMs.size();
    state.counters["p50_ms"] = errorsMs[errorsMs.size() / 2];
    state.counters["p99_ms"] = errorsMs[errorsMs.size() * 99 / 100];
    state.counters["min_ms"] = errorsMs.front();
    state.counters["max_ms"] = errorsMs.back();
    state.counters["drift_ms"] =
        lastMinute / std::max(lastCount, 1) - firstMinute / std::max(firstCount, 1);
    state.counters["cpu_ms_per_music_minute"] = cpuUsed * 1000 / (song.Seconds / 60);
    state.counters["music_s"] = song.Seconds;
  }
  platform::MidiRegistry::Install({});
}
BENCHMARK(BM_PlaybackTiming)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tremolynx

BENCHMARK_MAIN();
