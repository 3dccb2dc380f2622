// Latency of the input relay: from a message played into an input device to its last relay
// variable ("midiInputEventSent") reaching the movie, through the input port, the relay queue,
// the user-interface thread and the real bridge, with a virtual input device at the start and a
// WebSocket client as the movie. The message is played from a thread of its own, as a driver's
// callback thread would. Reports the median and the 99th percentile over 5 000 messages, and a
// burst of 2 000 messages within one second: how many arrived and how late the last one was.
#include <benchmark/benchmark.h>

#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "host/bridge/movie_bridge.h"
#include "host/program/movie_commands.h"
#include "latency_counters.h"
#include "program_on_virtual_midi.h"
#include "support/qt_wait.h"

namespace tremolynx {
namespace {

using Clock = std::chrono::steady_clock;

// With the input relayed to the page.
struct Setup : ProgramOnVirtualMidi {
  Setup() { program->Commands().OnMovieCommand("startDirectMidiInput", "1"); }
};

void BM_InputMessageToMovieVariable(benchmark::State& state) {
  Setup setup;
  std::vector<double> latencies_us;
  latencies_us.reserve(static_cast<size_t>(state.max_iterations));
  uint8_t note = 0;
  for (auto _ : state) {
    setup.client->variables.clear();
    // Timed from inside the playing thread: the thread's start is no part of the path.
    std::atomic<Clock::time_point> sent{Clock::now()};
    std::thread player([&] {
      sent = Clock::now();
      setup.input->Send(0x90, note, 100);
    });
    testing::WaitUntil([&] { return setup.client->variables.size() >= 5; });
    const auto arrived = Clock::now();
    player.join();
    const double us = std::chrono::duration<double, std::micro>(arrived - sent.load()).count();
    latencies_us.push_back(us);
    state.SetIterationTime(us / 1e6);
    note = static_cast<uint8_t>((note + 1) & 0x7F);
  }
  SetLatencyCounters(state, std::move(latencies_us));
}
BENCHMARK(BM_InputMessageToMovieVariable)
    ->Iterations(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_BurstOf2000MessagesInOneSecond(benchmark::State& state) {
  constexpr int kMessages = 2000;
  Setup setup;
  for (auto _ : state) {
    setup.client->variables.clear();
    const auto start = Clock::now();
    std::thread player([&] {
      for (int i = 0; i < kMessages; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(500 * i));
        setup.input->Send(static_cast<uint8_t>(0x90 | (i % 16)), static_cast<uint8_t>(i % 128),
                          100);
      }
    });
    testing::WaitUntil([&] { return setup.client->variables.size() >= kMessages * 5; }, 30000);
    const auto done = Clock::now();
    player.join();
    state.SetIterationTime(std::chrono::duration<double>(done - start).count());
    state.counters["relayed"] = static_cast<double>(setup.client->variables.size() / 5);
    state.counters["last_after_ms"] =
        std::chrono::duration<double, std::milli>(done - start).count() -
        500.0 * (kMessages - 1) / 1000;
  }
}
BENCHMARK(BM_BurstOf2000MessagesInOneSecond)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tremolynx
