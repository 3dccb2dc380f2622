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
      std::lock_guard lock(FLock);
      FMessages.push_back(message);
    });
  }
  ~CapturedErrors() { platform::SetErrorSink(nullptr); }
  CapturedErrors(const CapturedErrors&) = delete;
  CapturedErrors& operator=(const CapturedErrors&) = delete;

  std::vector<std::string> Messages() const {
    std::lock_guard lock(FLock);
    return FMessages;
  }

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FMessages;
};

}  // namespace tremolynx::testing
