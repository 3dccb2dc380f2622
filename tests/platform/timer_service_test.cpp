#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/system_timer_service.h"
#include "platform/virtual/manual_timer_service.h"
#include "support/captured_errors.h"
#include "support/wait.h"

namespace tremolynx::platform {
namespace {

using namespace std::chrono_literals;
using testing::WaitFor;

struct Counter {
  std::atomic<int> Calls{0};
  std::atomic<bool> Inside{false};
  TimerService* Service = nullptr;
  uint32_t KillAt = 0;  // calls after which the callback kills its own timer
  int SleepMs = 0;

  static void Tick(uint32_t id, uintptr_t user) {
    auto* self = reinterpret_cast<Counter*>(user);
    self->Inside = true;
    if (self->SleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(self->SleepMs));
    const int calls = ++self->Calls;
    if (self->KillAt != 0 && static_cast<uint32_t>(calls) == self->KillAt)
      self->Service->KillEvent(id);
    self->Inside = false;
  }
};

TEST(SystemTimerService, FiresPeriodicallyUntilKilledFromItsOwnCallback) {
  SystemTimerService timers;
  Counter counter;
  counter.Service = &timers;
  counter.KillAt = 5;
  ASSERT_NE(timers.SetEvent(2, &Counter::Tick, reinterpret_cast<uintptr_t>(&counter)), 0u);
  // Until the fifth call has returned: its thread is detached, and `counter` dies with the test.
  ASSERT_TRUE(WaitFor([&] { return counter.Calls >= 5 && !counter.Inside; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(counter.Calls, 5);
}

TEST(SystemTimerService, ACallbackThatRaisesIsReportedAndTheTimerGoesOn) {
  testing::CapturedErrors errors;
  SystemTimerService timers;
  std::atomic<int> calls{0};
  const uint32_t id = timers.SetEvent(
      1,
      [](uint32_t, uintptr_t user) {
        ++*reinterpret_cast<std::atomic<int>*>(user);
        throw std::runtime_error("callback failed");
      },
      reinterpret_cast<uintptr_t>(&calls));
  ASSERT_TRUE(WaitFor([&] { return calls >= 3; }));
  timers.KillEvent(id);
  const auto messages = errors.Messages();
  ASSERT_EQ(messages.size(), static_cast<size_t>(calls.load()));
  EXPECT_EQ(messages.front(), "timer callback: callback failed");
}

TEST(SystemTimerService, KillFromAnotherThreadWaitsForTheRunningCallback) {
  SystemTimerService timers;
  Counter counter;
  counter.SleepMs = 50;
  const uint32_t id = timers.SetEvent(1, &Counter::Tick, reinterpret_cast<uintptr_t>(&counter));
  ASSERT_TRUE(WaitFor([&] { return counter.Inside.load(); }));
  timers.KillEvent(id);
  EXPECT_FALSE(counter.Inside);
  const int calls = counter.Calls;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(counter.Calls, calls);
}

TEST(SystemTimerService, RefusesWhatCannotRun) {
  SystemTimerService timers;
  EXPECT_EQ(timers.SetEvent(0, &Counter::Tick, 0), 0u);
  EXPECT_EQ(timers.SetEvent(4, nullptr, 0), 0u);
  timers.KillEvent(12345);  // unknown: nothing happens
}

struct ClockLog {
  ManualTimerService* Service;
  std::vector<uint32_t> Seen;
  static void Tick(uint32_t, uintptr_t user) {
    auto* self = reinterpret_cast<ClockLog*>(user);
    self->Seen.push_back(self->Service->Time());
  }
};

TEST(ManualTimerService, FiresEachDuePeriodWithTheClockAtItsTime) {
  ManualTimerService timers;
  timers.SetNow(0xFFFFFFF0u);  // across the wrap
  ClockLog log{&timers, {}};
  timers.SetEvent(4, &ClockLog::Tick, reinterpret_cast<uintptr_t>(&log));
  timers.Advance(13);
  EXPECT_EQ(log.Seen, (std::vector<uint32_t>{0xFFFFFFF4u, 0xFFFFFFF8u, 0xFFFFFFFCu}));
  EXPECT_EQ(timers.Time(), 0xFFFFFFF0u + 13);
  timers.Advance(3);
  ASSERT_EQ(log.Seen.size(), 4u);
  EXPECT_EQ(log.Seen.back(), 0u);
}

}  // namespace
}  // namespace tremolynx::platform
