#pragma once

#include <chrono>
#include <thread>

namespace tremolynx::testing {

// Polls `done` until it holds or `timeout_ms` pass; returns whether it holds. For tests whose
// events arrive on other threads without an event loop (see qt_wait.h for those with one). The
// timeout is generous on purpose: it only bounds a test that is failing anyway.
template <typename Predicate>
bool WaitFor(Predicate done, int timeout_ms = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tremolynx::testing
