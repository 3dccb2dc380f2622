// Web MIDI through the program, with the virtual MIDI driver at both ends and WebSocket clients
// as the pages, 1, 4 or 16 Web MIDI pages connected at once (the argument):
// - a midiSend due now, from each page in turn: from the frame leaving the client to the message
//   reaching the device, median and 99th percentile over 5 000 sends (goal: median within 3 ms);
// - midiSend ahead of time, 50 to 200 ms, from one page: how late each message reaches the device
//   after the time it asked for, median, 99th percentile and worst over 2 000 messages (goal:
//   within 2 ms);
// - a message played into an input every page opened: from the driver's thread to the
//   "midiMessage" frame reaching each page, median and 99th percentile over 2 000 messages times
//   the pages (goal: median within 3 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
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

// `count` Web MIDI pages beside the movie, each with MIDI access.
struct Setup : ProgramOnVirtualMidi {
  explicit Setup(int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
      pages.push_back(testing::MovieClient::WebMidiPage(program->Bridge().Port()));
      testing::MovieClient& page = *pages.back();
      page.WaitForVariables(1);  // "version"
      page.Send("midiAccess", "1");
      page.WaitForVariables(2);
      page.variables.clear();
    }
  }

  std::vector<std::unique_ptr<testing::MovieClient>> pages;
};

void BM_SendNowFrameToDevice(benchmark::State& state) {
  Setup setup(state.range(0));
  std::vector<double> latencies_us;
  latencies_us.reserve(static_cast<size_t>(state.max_iterations));
  uint8_t note = 0;
  size_t sender = 0;
  for (auto _ : state) {
    if (setup.output->MessageCount() > 60000) setup.output->Clear();
    const size_t expected = setup.output->MessageCount() + 1;
    const auto sent = Clock::now();
    setup.pages[sender]->Send(
        "midiSend", QStringLiteral("o0,0,90%1").arg(static_cast<int>(note), 2, 16, QChar('0')) +
                        QStringLiteral("64"));
    sender = (sender + 1) % setup.pages.size();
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
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Each round schedules 500 messages at random times 50 to 200 ms ahead, each sent as its own
// frame, then waits for all of them.
void BM_ScheduledSendLateness(benchmark::State& state) {
  constexpr int kPerRound = 500;
  Setup setup(1);
  testing::MovieClient& page = *setup.pages.front();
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
      page.Send("midiSend", QStringLiteral("o0,%1,90%2%3")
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
  Setup setup(state.range(0));
  for (const auto& page : setup.pages) {
    page->Send("midiOpenInput", "i0");
    page->Send("midiClock", "ready");
    testing::WaitUntil([&] { return !page->variables.empty(); });
  }
  std::vector<double> latencies_us;
  latencies_us.reserve(static_cast<size_t>(state.max_iterations) * setup.pages.size());
  uint8_t note = 0;
  for (auto _ : state) {
    for (const auto& page : setup.pages) page->variables.clear();
    std::atomic<Clock::time_point> sent{Clock::now()};
    std::thread player([&] {
      sent = Clock::now();
      setup.input->Send(0x90, note, 100);
    });
    // Each page's frame is timed as the event loop first finds it.
    std::vector<Clock::time_point> arrived(setup.pages.size());
    size_t left = setup.pages.size();
    testing::WaitUntil([&] {
      const auto now = Clock::now();
      for (size_t i = 0; i < setup.pages.size(); ++i) {
        if (arrived[i] != Clock::time_point{} || setup.pages[i]->variables.empty()) continue;
        arrived[i] = now;
        --left;
      }
      return left == 0;
    });
    player.join();
    double slowest = 0;
    for (const auto time : arrived) {
      const double us = std::chrono::duration<double, std::micro>(time - sent.load()).count();
      latencies_us.push_back(us);
      slowest = std::max(slowest, us);
    }
    state.SetIterationTime(slowest / 1e6);
    note = static_cast<uint8_t>((note + 1) & 0x7F);
  }
  SetLatencyCounters(state, std::move(latencies_us));
}
BENCHMARK(BM_InputMessageToMidiMessageFrame)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tremolynx
