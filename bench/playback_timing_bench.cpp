// How close to the MIDI file standard's exact timing each event of a multi-track file leaves the
// player: the file plays in real time on the system timer to a virtual device, and every
// message's arrival is compared with the exact time of its tick (microseconds per quarter from
// the file's tempo events, 500 000 where there is none). Two files: one with a tempo change every
// eighth note, none of them a whole number of milliseconds per quarter, and one without a tempo
// event. Reports the mean, median, 99th percentile and largest error, the drift between the
// first and the last minute, and the CPU time the process used per minute of music. Each file
// lasts 3 minutes (TREMOLYNX_BENCH_SECONDS changes that; below 3 minutes the drift compares the
// first and last third).
//
// The player sleeps until the exact time of its next event's tick and sends it then, so what
// the error shows is the wake-up of its timer thread and anything of ours; events due within the
// player's window after the one it woke for go out with it, up to that much early. The
// "beyond_tick" figures take one tick off each error, which is what a player that sends an event
// only once its position has passed the event's tick adds (0.8 to 1.3 ms in these files): below 0
// when events leave at their own tick. Drift is what rounding in the tempo map would add up to:
// near 0 when the map is exact.
//
// "realtime_threads" counts the process's threads that ran with real-time scheduling during
// playback (the player's timer thread, and the one the timer services keep spare): 0 means the
// system and RealtimeKit both refused it, which the program also says once on stderr.
//
// "machine_wake_max_ms" is the machine's own floor: a thread of the same priority on each
// processor, doing nothing but waking every millisecond beside the player, reports how late its
// latest wake-up came. A virtual machine whose processors its host takes away shows it here (one
// processor at a time, hence a thread on each), and no player can be more exact than that.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <map>
#include <numeric>
#include <thread>
#include <vector>

#include "midi/midi_file.h"
#include "midi/midi_track_stream.h"
#include "platform/midi_registry.h"
#include "platform/thread_priority.h"
#include "platform/timer_service.h"
#include "platform/virtual/virtual_midi_driver.h"
#include "playback/midi_player.h"
#include "playback/track_outputs.h"

namespace tremolynx {
namespace {

constexpr int32_t kPPQN = 480;
constexpr int kTracks = 4;
constexpr uint32_t kStandardUsPerQuarter = 500000;

double CpuSeconds() {
  timespec cpu{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  return static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
}

// The exact tempo map: each segment's start in microseconds x PPQN, an integer, so the ideal
// times carry no rounding of their own.
struct TempoSegment {
  int32_t tick;
  uint32_t us_per_quarter;
  int64_t start_scaled;
};

// On each track a note every sixteenth, each track on its own channel; with `tempo_changes`, a
// tempo change every eighth between 96 and 160 beats per minute, in whole microseconds.
struct Song {
  MidiFile data;
  std::vector<TempoSegment> tempo_map{{0, kStandardUsPerQuarter, 0}};
  double seconds = 0;

  double IdealMs(int32_t tick) const {
    const auto segment =
        std::prev(std::upper_bound(tempo_map.begin(), tempo_map.end(), tick,
                                   [](int32_t t, const TempoSegment& s) { return t < s.tick; }));
    const int64_t scaled =
        segment->start_scaled + int64_t{tick - segment->tick} * segment->us_per_quarter;
    return static_cast<double>(scaled) / kPPQN / 1000.0;
  }
};

void MakeSong(Song& song, double seconds, bool tempo_changes) {
  song.data.NewFile();
  song.data.SetPPQN(kPPQN);
  for (int t = 0; t < kTracks; ++t) song.data.AddTrack(t);
  const int32_t sixteenth = kPPQN / 4;
  const int32_t eighth = kPPQN / 2;
  int32_t tick = 0;
  for (int step = 0; song.IdealMs(tick) < seconds * 1000; ++step, tick += eighth) {
    if (tempo_changes) {
      const auto us_per_quarter = static_cast<uint32_t>(60000000 / (96 + (step * 37) % 65));
      song.data.Tracks(0)->InsertMetaEvent(
          tick, 0x51,
          std::vector<uint8_t>{static_cast<uint8_t>(us_per_quarter >> 16),
                               static_cast<uint8_t>(us_per_quarter >> 8),
                               static_cast<uint8_t>(us_per_quarter)});
      const TempoSegment& last = song.tempo_map.back();
      song.tempo_map.push_back(
          {tick, us_per_quarter,
           last.start_scaled + int64_t{tick - last.tick} * last.us_per_quarter});
    }
    for (int32_t at = tick; at < tick + eighth; at += sixteenth) {
      for (int t = 0; t < kTracks; ++t) {
        const auto note = static_cast<uint8_t>(48 + (at / sixteenth + t * 5) % 36);
        song.data.Tracks(t)->InsertEvent(at, EventData(static_cast<uint8_t>(0x90 + t), note, 100),
                                         0);
        song.data.Tracks(t)->InsertEvent(at + sixteenth / 2,
                                         EventData(static_cast<uint8_t>(0x80 + t), note, 0), 0);
      }
    }
  }
  song.seconds = song.IdealMs(tick) / 1000;
}

int RealtimeThreadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* task = readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      const int policy = sched_getscheduler(std::atoi(task->d_name));
      if (policy < 0) continue;  // the thread has ended
      const int base = policy & ~SCHED_RESET_ON_FORK;
      if (base == SCHED_FIFO || base == SCHED_RR) ++count;
    }
    closedir(tasks);
  }
  return count;
}

struct MachineFloor {
  double wake_max_ms = 0;
  double cpu_seconds = 0;  // its own, not the player's
  int realtime = 0;        // threads
};

// Wakes every millisecond at the player's priority, on processor `cpu`, until `done`.
MachineFloor LatestWakeUp(const std::atomic<bool>& done, int cpu) {
  cpu_set_t only{};
  CPU_SET(cpu, &only);
  sched_setaffinity(0, sizeof(only), &only);
  platform::SetCurrentThreadPriority(platform::ThreadPriority::kTimeCritical);
  platform::WaitForPriorityRequests();  // measured from when it has what the player will have
  MachineFloor floor;
  const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  floor.realtime = policy == SCHED_FIFO || policy == SCHED_RR ? 1 : 0;
  using Clock = std::chrono::steady_clock;
  double& latest = floor.wake_max_ms;
  Clock::time_point next = Clock::now();
  while (!done) {
    next += std::chrono::milliseconds(1);
    std::this_thread::sleep_until(next);
    const Clock::time_point woke = Clock::now();
    latest = std::max(latest, std::chrono::duration<double, std::milli>(woke - next).count());
    next = std::max(next, woke - std::chrono::milliseconds(1));  // no burst after a long delay
  }
  timespec cpu_time{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_time);
  floor.cpu_seconds =
      static_cast<double>(cpu_time.tv_sec) + static_cast<double>(cpu_time.tv_nsec) / 1e9;
  return floor;
}

void BM_PlaybackTiming(benchmark::State& state, bool tempo_changes) {
  const char* override = std::getenv("TREMOLYNX_BENCH_SECONDS");
  const double seconds = override != nullptr ? std::atof(override) : 180.0;
  auto driver = std::make_shared<platform::VirtualMidiDriver>();
  auto device = driver->AddOutput("timing");
  platform::MidiRegistry::Install({driver});
  Song song;
  MakeSong(song, seconds, tempo_changes);
  // The program has the system's timers from its start, and with them a timing thread already
  // raised by the time anything plays.
  platform::SystemTimers();
  platform::WaitForPriorityRequests();
  const double window_ms = std::min(60000.0, song.seconds * 1000 / 3);

  for (auto _ : state) {
    TrackOutputs routing;
    routing.SetFile(&song.data);
    routing.SetActive(true);
    MidiPlayer player;
    player.SetOutputs(&routing);
    std::atomic<bool> done{false};
    player.on_stop = [&](MidiPlayer*) { done = true; };
    device->Clear();

    const int cpus = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    std::vector<MachineFloor> floors(cpus);
    std::vector<std::thread> floor_threads;
    for (int cpu = 0; cpu < cpus; ++cpu)
      floor_threads.emplace_back([&, cpu] { floors[cpu] = LatestWakeUp(done, cpu); });
    const double cpu_before = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    player.SetPlay(true);
    int realtime_threads = 0;
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      realtime_threads = std::max(realtime_threads, RealtimeThreadCount());
    }
    MachineFloor machine;
    for (int cpu = 0; cpu < cpus; ++cpu) {
      floor_threads[cpu].join();
      machine.wake_max_ms = std::max(machine.wake_max_ms, floors[cpu].wake_max_ms);
      machine.cpu_seconds += floors[cpu].cpu_seconds;
      machine.realtime += floors[cpu].realtime;
    }
    const double cpu_used = CpuSeconds() - cpu_before - machine.cpu_seconds;
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

    // Each track plays on its own channel, in its stored order: pair them up by channel.
    std::map<int, std::vector<std::chrono::steady_clock::time_point>> sent;
    for (const auto& message : device->Messages())
      if ((message.data[0] & 0xE0) == 0x80) sent[message.data[0] & 0x0F].push_back(message.time);
    std::vector<double> errors_ms;
    double worst_error = -1e9, worst_at_ms = 0;
    std::vector<double> beyond_tick_ms;
    double first_window = 0, last_window = 0;
    int first_count = 0, last_count = 0;
    for (int t = 0; t < kTracks; ++t) {
      const MidiTrackStream& track = *song.data.Tracks(t);
      size_t index = 0;
      for (int32_t e = 0; e < track.EventCount(); ++e) {
        const TrackEvent& event = *track.EventAt(e);
        if ((event.event.status & 0xE0) != 0x80 || index >= sent[t].size()) continue;
        const double ideal = song.IdealMs(event.tick);
        const double actual =
            std::chrono::duration<double, std::milli>(sent[t][index++] - start).count();
        const double error = actual - ideal;
        errors_ms.push_back(error);
        if (error > worst_error) worst_error = error, worst_at_ms = ideal;
        beyond_tick_ms.push_back(error - (song.IdealMs(event.tick + 1) - ideal));
        if (ideal < window_ms) first_window += error, ++first_count;
        if (ideal > song.seconds * 1000 - window_ms) last_window += error, ++last_count;
      }
    }
    std::sort(errors_ms.begin(), errors_ms.end());
    std::sort(beyond_tick_ms.begin(), beyond_tick_ms.end());
    state.counters["beyond_tick_p99_ms"] = beyond_tick_ms[beyond_tick_ms.size() * 99 / 100];
    state.counters["beyond_tick_max_ms"] = beyond_tick_ms.back();
    state.counters["events"] = static_cast<double>(errors_ms.size());
    state.counters["tempo_changes"] = static_cast<double>(song.tempo_map.size() - 1);
    state.counters["mean_ms"] =
        std::accumulate(errors_ms.begin(), errors_ms.end(), 0.0) / errors_ms.size();
    state.counters["p50_ms"] = errors_ms[errors_ms.size() / 2];
    state.counters["p99_ms"] = errors_ms[errors_ms.size() * 99 / 100];
    state.counters["min_ms"] = errors_ms.front();
    state.counters["max_ms"] = errors_ms.back();
    state.counters["max_at_s"] = worst_at_ms / 1000;  // where in the music the largest error fell
    state.counters["drift_ms"] =
        last_window / std::max(last_count, 1) - first_window / std::max(first_count, 1);
    state.counters["cpu_ms_per_music_minute"] = cpu_used * 1000 / (song.seconds / 60);
    state.counters["music_s"] = song.seconds;
    state.counters["realtime_threads"] = realtime_threads - machine.realtime;
    state.counters["machine_wake_max_ms"] = machine.wake_max_ms;
  }
  platform::MidiRegistry::Install({});
}
BENCHMARK_CAPTURE(BM_PlaybackTiming, many_tempo_changes, true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_PlaybackTiming, no_tempo_event, false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tremolynx

BENCHMARK_MAIN();
