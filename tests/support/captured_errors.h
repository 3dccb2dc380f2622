#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/error_sink.h"
#include "platform/thread_priority.h"

namespace tremolynx::testing {

// Collects what is reported through the error sink for as long as it lives, from any thread;
// afterwards reports go to stderr again.
class CapturedErrors {
 public:
  CapturedErrors() {
    // A process whose timing threads may not have real-time scheduling (an ordinary user without
    // RealtimeKit) says so once, in the first such thread. That line tells of the machine, not of
    // the code under test, so it is had here, on stderr, before capturing begins (raising a thread
    // the way that is current now).
    std::thread([] {
      platform::SetCurrentThreadPriority(platform::ThreadPriority::kTimeCritical);
      platform::WaitForPriorityRequests();
    }).join();
    platform::SetErrorSink([this](const std::string& message) {
      std::lock_guard lock(lock_);
      messages_.push_back(message);
    });
  }
  ~CapturedErrors() { platform::SetErrorSink(nullptr); }
  CapturedErrors(const CapturedErrors&) = delete;
  CapturedErrors& operator=(const CapturedErrors&) = delete;

  std::vector<std::string> Messages() const {
    std::lock_guard lock(lock_);
    return messages_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> messages_;
};

}  // namespace tremolynx::testing
