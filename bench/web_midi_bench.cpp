// Web MIDI through the program, with the virtual MIDI driver at both ends and a WebSocket client
// as the page:
// - a midiSend due now: from the frame leaving the client to the message reaching the device,
//   median and 99th percentile over 5 000 sends (goal: median within 3 ms);
// - midiSend ahead of time, 50 to 200 ms: how late each message reaches the device after the time
//   it asked for, median, 99th percentile and worst over 2 000 messages (goal: within 2 ms);
// - a message played into an opened input: from the driver's thread to the "midiMessage" frame
//   reaching the client, median and 99th percentile over 5 000 messages (goal: median within
//   3 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "host/bridge/movie_bridge.h"
#include "host/web_midi/web_midi_text.h"
#include "latency_counters.h"
#include "program_on_virtual_midi.h"
#include "support/qt_wait.h"

namespace tremolynx {
namespace {

using Clock = std::chrono::steady_clock;

uint64_t Microseconds(Clock::time_point time) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count());
}

// With MIDI access for the page.
struct Setup : ProgramOnVirtualMidi {
  Setup() {
    client->Send("midiAccess", "1");
    client->WaitForVariables(1);
    client->variables.clear();
  }
};

void BM_SendNowFrameToDevice(benchmark::State& state) {
  Setup setup;
  std::vector<double> latencies_us;
  latencies_us.reserve(static_cast<size_t>(state.max_iterations));
  uint8_t note = 0;
  for (auto _ : state) {
    if (setup.output->MessageCount() > 60000) setup.output->Clear();
    const size_t expected = setup.output->MessageCount() + 1;
    const auto sent = Clock::now();
    setup.client->Send("midiSend",
                       QStringLiteral("o0,0,90%1").arg(static_cast<int>(note), 2, 16, QChar('0')) +
                           QStringLiteral("64"));
    testing::WaitUntil([&] { return setup.output->MessageCount() >= expected; });
    const auto arrived = setup.output->Messages().back().time;
    const double us = std::chrono::duration<double, std::micro>(arrived - sent).count();
    latencies_us.push_back(us);
    state.SetIterationTime(us / 1e6);
    note = static_cast<uint8_t>((note + 1) & 0x7F);
  }
  SetLatencyCounters(state, std::move(latencies_us));
}
BENCHMARK(BM_SendNowFrameToDevice)
    ->Iterations(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Each round schedules 500 messages at random times 50 to 200 ms ahead, each sent as its own
// frame, then waits for all of them.
void BM_ScheduledSendLateness(benchmark::State& state) {
  constexpr int kPerRound = 500;
  Setup setup;
  std::mt19937 random(17);
  std::uniform_int_distribution<uint64_t> ahead_us(50000, 200000);
  std::vector<double> lateness_us;
  for (auto _ : state) {
    setup.output->Clear();
    const uint64_t start = ProgramTimeNow();
    std::vector<uint64_t> due;
    for (int i = 0; i < kPerRound; ++i) due.push_back(start + ahead_us(random));
    // Distinct times, so that the order of arrival tells which message is which.
    std::sort(due.begin(), due.end());
    for (size_t i = 1; i < due.size(); ++i) due[i] = std::max(due[i], due[i - 1] + 1);
    std::vector<size_t> order(kPerRound);
    for (int i = 0; i < kPerRound; ++i) order[static_cast<size_t>(i)] = static_cast<size_t>(i);
    std::shuffle(order.begin(), order.end(), random);
    for (const size_t i : order)
      setup.client->Send("midiSend", QStringLiteral("o0,%1,90%2%3")
                                         .arg(due[i])
                                         .arg(static_cast<int>(i % 128), 2, 16, QChar('0'))
                                         .arg(static_cast<int>(1 + i / 128), 2, 16, QChar('0')));
    testing::WaitUntil([&] { return setup.output->MessageCount() >= kPerRound; }, 30000);
    const auto messages = setup.output->Messages();
    double worst = 0;
    for (const auto& message : messages) {
      const size_t i = message.data[1] + 128 * (message.data[2] - 1u);
      if (i >= due.size()) continue;
      const double late =
          static_cast<double>(Microseconds(message.time)) - static_cast<double>(due[i]);
      lateness_us.push_back(late);
      worst = std::max(worst, late);
    }
    state.SetIterationTime(worst / 1e6);
  }
  const double worst = *std::max_element(lateness_us.begin(), lateness_us.end());
  state.counters["messages"] = static_cast<double>(lateness_us.size());
  SetLatencyCounters(state, std::move(lateness_us));
  state.counters["max_us"] = worst;
}
BENCHMARK(BM_ScheduledSendLateness)->Iterations(4)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_InputMessageToMidiMessageFrame(benchmark::State& state) {
  Setup setup;
  setup.client->Send("midiOpenInput", "i0");
  setup.client->Send("midiClock", "ready");
  testing::WaitUntil([&] { return !setup.client->variables.empty(); });
  std::vector<double> latencies_us;
  latencies_us.reserve(static_cast<size_t>(state.max_iterations));
  uint8_t note = 0;
  for (auto _ : state) {
    setup.client->variables.clear();
    std::atomic<Clock::time_point> sent{Clock::now()};
    std::thread player([&] {
      sent = Clock::now();
      setup.input->Send(0x90, note, 100);
    });
    testing::WaitUntil([&] { return !setup.client->variables.empty(); });
    const auto arrived = Clock::now();
    player.join();
    const double us = std::chrono::duration<double, std::micro>(arrived - sent.load()).count();
    latencies_us.push_back(us);
    state.SetIterationTime(us / 1e6);
    note = static_cast<uint8_t>((note + 1) & 0x7F);
  }
  SetLatencyCounters(state, std::move(latencies_us));
}
BENCHMARK(BM_InputMessageToMidiMessageFrame)
    ->Iterations(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tremolynx
