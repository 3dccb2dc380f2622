// The sequence player on the system clock to a virtual device.
//
// BM_FiringError plays a sequence of notes, one every 7 ms, and compares each message's arrival
// with its item's time from the moment play started. An item fires once its time is strictly
// passed, a microsecond after it on the clock, so what the error shows is the wake-up and the
// pass. It also reports the CPU time the process used per second of play.
//
// BM_WaitingCpu starts a player whose only item is ten minutes away (or a loop without end that
// waits for its next round) and reports the CPU time used per second of waiting: a player that
// polls would show about 1000 ms per second.
//
// BM_CpuPerLength plays, at one item every 10 ms, a sequence of range(0) items (or, with range(1)
// 1, a loop of 1 ms in front of them, its items due an hour later) and reports the CPU time used
// per second of play: a player whose wakes cost the same whatever the length shows the same
// figure for 1 000 and for 1 000 000 items.
//
// BM_LoopPeriod plays a loop of 10 ms (one note, then a marker back to the start) for 300 passes
// and reports the mean time between the passes' notes, as the device received them.
//
// BM_TimedNoteError plays range(0) timed notes, a new one every 3.1 ms (so that they begin at
// every phase of the millisecond), each 5 to 40 ms long so that several overlap, and compares
// each note-off's arrival with its note-on's plus the length: early is negative.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/midi_registry.h"
#include "platform/virtual/virtual_midi_driver.h"
#include "ports/midi_output_port.h"
#include "sequence/midi_sequence.h"
#include "sequence/midi_sequence_player.h"
#include "sequence/timed_note_scheduler.h"

namespace tremolynx {
namespace {

double CpuSeconds() {
  timespec cpu{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  return static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
}

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// A virtual device behind an active port, and the timed notes on it.
struct Rig {
  Rig() {
    driver = std::make_shared<platform::VirtualMidiDriver>();
    device = driver->AddOutput("bench");
    platform::MidiRegistry::Install({driver});
    port.SetSysexLatency(0);
    port.SetActive(true);
  }
  ~Rig() {
    notes.Shutdown();
    port.SetActive(false);
    platform::MidiRegistry::Install({});
  }
  std::shared_ptr<platform::VirtualMidiDriver> driver;
  std::shared_ptr<platform::VirtualOutput> device;
  MidiOutputPort port;
  TimedNoteScheduler notes{port};
};

void BM_FiringError(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  constexpr uint32_t kSpacingMs = 7;
  std::vector<uint32_t> times;
  for (int i = 0; i < items; ++i) times.push_back(10 + kSpacingMs * static_cast<uint32_t>(i));
  Rig rig;
  std::vector<double> errors_us;
  double cpu = 0;
  double played = 0;
  for (auto _ : state) {
    rig.device->Clear();
    std::atomic<bool> ended{false};
    auto sequence = std::make_shared<MidiSequence>();
    for (int i = 0; i < items; ++i)
      sequence->AddItem(i % 2 == 0 ? sequence_kind::kNoteOn : sequence_kind::kNoteOff, times[i], 0,
                        60, 100);
    MidiSequencePlayer player(sequence, rig.port, rig.notes);
    player.on_end = [&] { ended = true; };
    const double cpu_before = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    player.Start();
    while (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    played += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += CpuSeconds() - cpu_before;
    const auto messages = rig.device->Messages();
    for (size_t i = 0; i < messages.size() && i < times.size(); ++i)
      errors_us.push_back(
          std::chrono::duration<double, std::micro>(messages[i].time - start).count() -
          times[i] * 1000.0);
  }
  state.counters["error_p50_us"] = Percentile(errors_us, 0.5);
  state.counters["error_p99_us"] = Percentile(errors_us, 0.99);
  state.counters["error_max_us"] = Percentile(errors_us, 1.0);
  state.counters["cpu_ms_per_s_playing"] = 1000.0 * cpu / played;
}
BENCHMARK(BM_FiringError)->Arg(300)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond);

// range(0): 0 = one item ten minutes away, 1 = a loop without end of one note every 10 s.
void BM_WaitingCpu(benchmark::State& state) {
  Rig rig;
  double cpu = 0;
  double waited = 0;
  for (auto _ : state) {
    auto sequence = std::make_shared<MidiSequence>();
    if (state.range(0) == 0) {
      sequence->AddItem(sequence_kind::kNoteOn, 600000, 0, 60, 100);
    } else {
      sequence->AddItem(sequence_kind::kNoteOn, 0, 0, 60, 100);
      // Count 0: the stretch repeats without end, jumping back to Param 0.
      sequence->AddItem(sequence_kind::kLoopMarker, 10000, 0, 0, 0);
    }
    MidiSequencePlayer player(sequence, rig.port, rig.notes);
    player.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the first pass
    const double cpu_before = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    cpu += CpuSeconds() - cpu_before;
    waited += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    player.Stop();
  }
  state.counters["cpu_ms_per_s_waiting"] = 1000.0 * cpu / waited;
}
BENCHMARK(BM_WaitingCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// range(0): items; range(1): 0 = played at one every 10 ms, 1 = a 1 ms loop in front of them.
void BM_CpuPerLength(benchmark::State& state) {
  const int64_t items = state.range(0);
  const bool loop = state.range(1) == 1;
  Rig rig;
  double cpu = 0;
  double played = 0;
  for (auto _ : state) {
    auto sequence = std::make_shared<MidiSequence>();
    if (loop) {
      sequence->AddItem(sequence_kind::kNoteOn, 0, 0, 60, 100);
      sequence->AddItem(sequence_kind::kLoopMarker, 1, 0, 0, 0);  // back to 0, without end
    }
    const uint32_t first = loop ? 3600 * 1000 : 10;
    for (int64_t i = 0; i < items; ++i)
      sequence->AddItem(i % 2 == 0 ? sequence_kind::kNoteOn : sequence_kind::kNoteOff,
                        first + 10 * static_cast<uint32_t>(i), 0, 60, 100);
    MidiSequencePlayer player(sequence, rig.port, rig.notes);
    player.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // past the first passes
    const double cpu_before = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    cpu += CpuSeconds() - cpu_before;
    played += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    player.Stop();
  }
  state.counters["cpu_ms_per_s_playing"] = 1000.0 * cpu / played;
}
BENCHMARK(BM_CpuPerLength)
    ->ArgsProduct({{1000, 10000, 100000, 1000000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_LoopPeriod(benchmark::State& state) {
  constexpr int kPasses = 300;
  constexpr uint32_t kLoopMs = 10;
  Rig rig;
  double mean_ms = 0;
  for (auto _ : state) {
    rig.device->Clear();
    auto sequence = std::make_shared<MidiSequence>();
    sequence->AddItem(sequence_kind::kNoteOn, 0, 0, 60, 100);
    sequence->AddItem(sequence_kind::kNoteOff, 5, 0, 60, 0);
    sequence->AddItem(sequence_kind::kLoopMarker, kLoopMs, 0, 0, 0);
    MidiSequencePlayer player(sequence, rig.port, rig.notes);
    player.Start();
    // Two messages a pass.
    while (rig.device->MessageCount() < 2 * kPasses + 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    player.Stop();
    const auto messages = rig.device->Messages();
    const auto span = messages[2 * kPasses].time - messages[0].time;
    mean_ms = std::chrono::duration<double, std::milli>(span).count() / kPasses;
  }
  state.counters["loop_ms"] = kLoopMs;
  state.counters["mean_period_ms"] = mean_ms;
}
BENCHMARK(BM_LoopPeriod)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TimedNoteError(benchmark::State& state) {
  const int notes = static_cast<int>(state.range(0));
  Rig rig;
  std::vector<double> errors_us;
  for (auto _ : state) {
    rig.device->Clear();
    std::vector<uint32_t> lengths_ms;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < notes; ++i) {
      // Each note on a key of its own among those sounding, so that its note-off is told apart.
      const auto key = static_cast<uint8_t>(i % 100);
      lengths_ms.push_back(5 + static_cast<uint32_t>(i * 7) % 36);
      rig.notes.Play(0, key, 100, lengths_ms.back());
      next += std::chrono::microseconds(3100);
      std::this_thread::sleep_until(next);
    }
    while (rig.notes.PendingCount() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto messages = rig.device->Messages();
    std::vector<std::chrono::steady_clock::time_point> on_at(100);
    std::vector<int> sounding(100, -1);
    for (int i = 0, on = 0; i < static_cast<int>(messages.size()); ++i) {
      const auto& message = messages[i];
      const int key = message.data[1];
      if ((message.data[0] & 0xF0) == 0x90) {
        on_at[key] = message.time;
        sounding[key] = on++;
      } else if (sounding[key] >= 0) {
        errors_us.push_back(
            std::chrono::duration<double, std::micro>(message.time - on_at[key]).count() -
            lengths_ms[sounding[key]] * 1000.0);
        sounding[key] = -1;
      }
    }
  }
  state.counters["error_p50_us"] = Percentile(errors_us, 0.5);
  state.counters["error_p99_us"] = Percentile(errors_us, 0.99);
  state.counters["error_max_us"] = Percentile(errors_us, 1.0);
  state.counters["error_min_us"] = Percentile(errors_us, 0.0);
}
BENCHMARK(BM_TimedNoteError)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tremolynx

BENCHMARK_MAIN();
