#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/error_sink.h"

namespace tremolynx::testing {

// Collects what is reported through the error sink for as long as it lives, from any thread;
// afterwards reports go to stderr again.
class CapturedErrors {
 public:
  CapturedErrors() {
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
