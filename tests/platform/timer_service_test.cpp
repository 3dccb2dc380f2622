#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/system_timer_service.h"
#include "platform/thread_priority.h"
#include "platform/virtual/manual_timer_service.h"
#include "support/captured_errors.h"
#include "support/wait.h"

namespace tremolynx::platform {
namespace {

using namespace std::chrono_literals;
using testing::WaitFor;

struct Counter {
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false};
  TimerService* service = nullptr;
  uint32_t stop_at = 0;  // calls after which the callback stops its own timer
  int sleep_ms = 0;

  static void Tick(uint32_t id, uintptr_t user) {
    auto* self = reinterpret_cast<Counter*>(user);
    self->inside = true;
    if (self->sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(self->sleep_ms));
    const int calls = ++self->calls;
    if (self->stop_at != 0 && static_cast<uint32_t>(calls) == self->stop_at)
      self->service->StopPeriodicTimer(id);
    self->inside = false;
  }
};

TEST(SystemTimerService, FiresPeriodicallyUntilStoppedFromItsOwnCallback) {
  SystemTimerService timers;
  Counter counter;
  counter.service = &timers;
  counter.stop_at = 5;
  ASSERT_NE(timers.StartPeriodicTimer(2, &Counter::Tick, reinterpret_cast<uintptr_t>(&counter)),
            0u);
  // Until the fifth call has returned: its thread is detached, and `counter` dies with the test.
  ASSERT_TRUE(WaitFor([&] { return counter.calls >= 5 && !counter.inside; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(counter.calls, 5);
}

TEST(SystemTimerService, ACallbackThatRaisesIsReportedAndTheTimerGoesOn) {
  testing::CapturedErrors errors;
  SystemTimerService timers;
  std::atomic<int> calls{0};
  const uint32_t id = timers.StartPeriodicTimer(
      1,
      [](uint32_t, uintptr_t user) {
        ++*reinterpret_cast<std::atomic<int>*>(user);
        throw std::runtime_error("callback failed");
      },
      reinterpret_cast<uintptr_t>(&calls));
  ASSERT_TRUE(WaitFor([&] { return calls >= 3; }));
  timers.StopPeriodicTimer(id);
  const auto messages = errors.Messages();
  ASSERT_EQ(messages.size(), static_cast<size_t>(calls.load()));
  EXPECT_EQ(messages.front(), "timer callback: callback failed");
}

TEST(SystemTimerService, StopFromAnotherThreadWaitsForTheRunningCallback) {
  SystemTimerService timers;
  Counter counter;
  counter.sleep_ms = 50;
  const uint32_t id =
      timers.StartPeriodicTimer(1, &Counter::Tick, reinterpret_cast<uintptr_t>(&counter));
  ASSERT_TRUE(WaitFor([&] { return counter.inside.load(); }));
  timers.StopPeriodicTimer(id);
  EXPECT_FALSE(counter.inside);
  const int calls = counter.calls;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(counter.calls, calls);
}

// Raising a thread may wait for the desktop's real-time service: a timer must find a thread that
// has already done so, from the first one on, and timers after it reuse the threads. Two timers
// at once need two threads.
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
      const uint32_t id =
          timers.StartPeriodicTimer(1, &Counter::Tick, reinterpret_cast<uintptr_t>(&counter));
      ASSERT_TRUE(WaitFor([&] { return counter.calls > 0; }));
      timers.StopPeriodicTimer(id);
    }
    EXPECT_EQ(raised, 1);

    Counter first, second;
    const uint32_t a =
        timers.StartPeriodicTimer(1, &Counter::Tick, reinterpret_cast<uintptr_t>(&first));
    const uint32_t b =
        timers.StartPeriodicTimer(1, &Counter::Tick, reinterpret_cast<uintptr_t>(&second));
    ASSERT_TRUE(WaitFor([&] { return first.calls > 0 && second.calls > 0; }));
    timers.StopPeriodicTimer(a);
    timers.StopPeriodicTimer(b);
    EXPECT_EQ(raised, 2);
  }
  SetPriorityRaising(SystemPriorityRaising());
}

TEST(SystemTimerService, RefusesWhatCannotRun) {
  SystemTimerService timers;
  EXPECT_EQ(timers.StartPeriodicTimer(0, &Counter::Tick, 0), 0u);
  EXPECT_EQ(timers.StartPeriodicTimer(4, nullptr, 0), 0u);
  timers.StopPeriodicTimer(12345);  // unknown: nothing happens
}

struct ClockLog {
  ManualTimerService* service;
  std::vector<uint32_t> seen;
  static void Tick(uint32_t, uintptr_t user) {
    auto* self = reinterpret_cast<ClockLog*>(user);
    self->seen.push_back(self->service->Time());
  }
};

TEST(ManualTimerService, FiresEachDuePeriodWithTheClockAtItsTime) {
  ManualTimerService timers;
  timers.SetNow(0xFFFFFFF0u);  // across the wrap
  ClockLog log{&timers, {}};
  timers.StartPeriodicTimer(4, &ClockLog::Tick, reinterpret_cast<uintptr_t>(&log));
  timers.Advance(13);
  EXPECT_EQ(log.seen, (std::vector<uint32_t>{0xFFFFFFF4u, 0xFFFFFFF8u, 0xFFFFFFFCu}));
  EXPECT_EQ(timers.Time(), 0xFFFFFFF0u + 13);
  timers.Advance(3);
  ASSERT_EQ(log.seen.size(), 4u);
  EXPECT_EQ(log.seen.back(), 0u);
}

}  // namespace
}  // namespace tremolynx::platform
