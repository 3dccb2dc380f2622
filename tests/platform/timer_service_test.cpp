#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/system_timer_service.h"
#include "platform/thread_priority.h"
#include "platform/virtual/manual_timer_service.h"
#include "support/captured_errors.h"
#include "support/wait.h"

namespace tremolynx::platform {
namespace {

using namespace std::chrono_literals;
using testing::WaitFor;

// A callback that counts its calls, each due `interval_us` after the last, and stops its own
// timer after `stop_at` calls.
struct Counter {
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false};
  TimerService* service = nullptr;
  std::atomic<uint32_t> id{0};
  int stop_at = 0;
  int sleep_ms = 0;
  uint64_t interval_us = 1000;

  TimerService::Callback Callback() {
    return [this](uint64_t now) {
      inside = true;
      if (sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
      const int count = ++calls;
      if (stop_at != 0 && count == stop_at) service->StopTimer(id);
      inside = false;
      return now + interval_us;
    };
  }
};

TEST(SystemTimerService, RunsAtEachDeadlineUntilStoppedFromItsOwnCallback) {
  SystemTimerService timers;
  Counter counter;
  counter.service = &timers;
  counter.stop_at = 5;
  // A while ahead, so that the callback finds its id stored before it is due to stop itself.
  counter.id = timers.StartTimer(timers.NowUs() + 50'000, counter.Callback());
  ASSERT_NE(counter.id, 0u);
  ASSERT_TRUE(WaitFor([&] { return counter.calls >= 5 && !counter.inside; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(counter.calls, 5);
}

// A deadline is kept to the microsecond, not rounded to a millisecond or a period: the wake-up
// comes after it, and (generously, for a loaded machine) not long after.
TEST(SystemTimerService, WakesAfterItsDeadlineAndEarlierWhenWoken) {
  SystemTimerService timers;
  std::atomic<uint64_t> woke{0};
  const uint64_t deadline = timers.NowUs() + 20'300;
  const uint32_t id = timers.StartTimer(deadline, [&](uint64_t now) {
    woke = now;
    return TimerService::kNever;
  });
  ASSERT_TRUE(WaitFor([&] { return woke != 0; }));
  EXPECT_GE(woke.load(), deadline);
  EXPECT_LT(woke.load(), deadline + 2'000'000);

  // Asleep without a deadline: only a wake brings it back, also one that is due a while later.
  woke = 0;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(woke, 0u);
  const uint64_t later = timers.NowUs() + 10'000;
  timers.WakeBy(id, later);
  ASSERT_TRUE(WaitFor([&] { return woke != 0; }));
  EXPECT_GE(woke.load(), later);
  timers.StopTimer(id);
}

// What changes while the callback runs is looked at again right after, whatever it returned.
TEST(SystemTimerService, AWakeDuringTheCallbackRunsItAgain) {
  SystemTimerService timers;
  std::atomic<int> calls{0};
  uint32_t id = 0;
  id = timers.StartTimer(0, [&](uint64_t) {
    if (++calls == 1) timers.WakeBy(id, 0);
    return TimerService::kNever;
  });
  ASSERT_TRUE(WaitFor([&] { return calls == 2; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(calls, 2);
  timers.StopTimer(id);
}

TEST(SystemTimerService, ACallbackThatRaisesIsReportedAndTheTimerWaitsToBeWoken) {
  testing::CapturedErrors errors;
  SystemTimerService timers;
  std::atomic<int> calls{0};
  const uint32_t id = timers.StartTimer(0, [&](uint64_t) -> uint64_t {
    ++calls;
    throw std::runtime_error("callback failed");
  });
  ASSERT_TRUE(WaitFor([&] { return calls == 1; }));
  timers.WakeBy(id, 0);
  ASSERT_TRUE(WaitFor([&] { return calls == 2; }));
  timers.StopTimer(id);
  EXPECT_EQ(errors.Messages(), std::vector<std::string>(2, "timer callback: callback failed"));
}

TEST(SystemTimerService, StopFromAnotherThreadWaitsForTheRunningCallback) {
  SystemTimerService timers;
  Counter counter;
  counter.sleep_ms = 50;
  const uint32_t id = timers.StartTimer(0, counter.Callback());
  ASSERT_TRUE(WaitFor([&] { return counter.inside.load(); }));
  timers.StopTimer(id);
  EXPECT_FALSE(counter.inside);
  const int calls = counter.calls;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(counter.calls, calls);
}

// Raising a thread may wait for the desktop's real-time service: a timer must find a thread that
// has already done so, from the first one on, and timers after it reuse the threads. The service
// keeps one thread spare, so two timers at once leave it with three.
TEST(SystemTimerService, TimersRunOnThreadsRaisedBeforehand) {
  static std::atomic<int> raised{0};
  raised = 0;
  SetPriorityRaising({[](int) {
                        ++raised;
                        return 0;
                      },
                      [](int) { return 0; },
                      {}});
  {
    SystemTimerService timers;
    ASSERT_TRUE(WaitFor([&] { return raised == 1; }));
    for (int i = 0; i < 3; ++i) {
      Counter counter;
      const uint32_t id = timers.StartTimer(0, counter.Callback());
      ASSERT_TRUE(WaitFor([&] { return counter.calls > 0; }));
      timers.StopTimer(id);
    }
    EXPECT_TRUE(WaitFor([&] { return raised == 2; }));

    Counter first, second;
    const uint32_t a = timers.StartTimer(0, first.Callback());
    const uint32_t b = timers.StartTimer(0, second.Callback());
    ASSERT_TRUE(WaitFor([&] { return first.calls > 0 && second.calls > 0; }));
    timers.StopTimer(a);
    timers.StopTimer(b);
    EXPECT_TRUE(WaitFor([&] { return raised == 3; }));
  }
  SetPriorityRaising(SystemPriorityRaising());
}

TEST(SystemTimerService, RefusesWhatCannotRun) {
  SystemTimerService timers;
  EXPECT_EQ(timers.StartTimer(0, nullptr), 0u);
  timers.WakeBy(12345, 0);  // unknown: nothing happens
  timers.StopTimer(12345);
}

TEST(ManualTimerService, RunsEachDeadlineInTimeOrderWithTheClockAtIt) {
  ManualTimerService timers(1'000'000);
  std::vector<std::pair<char, uint64_t>> seen;
  timers.StartTimer(1'004'000, [&](uint64_t now) {
    seen.push_back({'a', now});
    return now + 4'000;
  });
  const uint32_t b = timers.StartTimer(TimerService::kNever, [&](uint64_t now) {
    seen.push_back({'b', now});
    return TimerService::kNever;
  });
  timers.WakeBy(b, 1'006'500);
  timers.Advance(9ms);
  EXPECT_EQ(seen, (std::vector<std::pair<char, uint64_t>>{
                      {'a', 1'004'000}, {'b', 1'006'500}, {'a', 1'008'000}}));
  EXPECT_EQ(timers.NowUs(), 1'009'000u);
  EXPECT_EQ(timers.NextTimerDeadline(), 1'012'000u);
}

}  // namespace
}  // namespace tremolynx::platform
