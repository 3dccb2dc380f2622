#include "platform/virtual/manual_timer_service.h"

#include <utility>
#include <vector>

namespace tremolynx::platform {

uint32_t ManualTimerService::BeginPeriod(uint32_t) {
  if (FFailBegin) return 1;
  ++FOpenPeriods;
  return 0;
}

uint32_t ManualTimerService::EndPeriod(uint32_t) {
  --FOpenPeriods;
  return 0;
}

uint32_t ManualTimerService::Time() {
  // Disarmed before it runs: the action may read the clock itself.
  if (auto action = std::exchange(FAtNextTimeRead, nullptr)) action();
  return FNow;
}

uint32_t ManualTimerService::SetEvent(uint32_t delayMs, Callback callback, uintptr_t user) {
  if (FFailSetEvent || callback == nullptr || delayMs == 0) return 0;
  FLastDelay = delayMs;
  const uint32_t id = FNextId++;
  FTimers[id] = {delayMs, callback, user, FNow + delayMs};
  return id;
}

void ManualTimerService::KillEvent(uint32_t timerId) {
  FTimers.erase(timerId);
}

void ManualTimerService::FireOne(uint32_t id) {
  const auto found = FTimers.find(id);
  if (found == FTimers.end()) return;  // killed by an earlier callback
  const Timer timer = found->second;
  found->second.Due = FNow + timer.DelayMs;
  timer.Function(id, timer.User);
}

void ManualTimerService::Advance(uint32_t ms) {
  const uint32_t end = FNow + ms;
  for (;;) {
    // The running timer due first, if any is due by `end` (differences wrap-safe).
    uint32_t next = 0;
    bool found = false;
    for (const auto& [id, timer] : FTimers) {
      if (timer.Due - FNow > end - FNow) continue;
      if (!found || timer.Due - FNow < FTimers.at(next).Due - FNow) next = id;
      found = true;
    }
    if (!found) break;
    FNow = FTimers.at(next).Due;
    FireOne(next);
  }
  FNow = end;
}

void ManualTimerService::Fire() {
  std::vector<uint32_t> ids;
  for (const auto& [id, timer] : FTimers) ids.push_back(id);
  for (uint32_t id : ids) FireOne(id);
}

}  // namespace tremolynx::platform
