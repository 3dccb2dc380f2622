#include "platform/error_sink.h"

#include <cstdio>
#include <mutex>

namespace tremolynx::platform {

namespace {

struct Sink {
  std::mutex lock;
  std::function<void(const std::string&)> target;
};

// Never freed: threads may still report while static objects are destroyed at exit.
Sink& TheSink() {
  static Sink* const kSink = new Sink;
  return *kSink;
}

}  // namespace

void SetErrorSink(std::function<void(const std::string& message)> sink) {
  Sink& the = TheSink();
  std::lock_guard lock(the.lock);
  the.target = std::move(sink);
}

void ReportError(const std::string& message) {
  Sink& the = TheSink();
  std::lock_guard lock(the.lock);
  if (the.target) {
    try {
      the.target(message);
      return;
    } catch (...) {
      // A sink that fails falls back to stderr below.
    }
  }
  std::fprintf(stderr, "Tremolynx: %s\n", message.c_str());
}

}  // namespace tremolynx::platform
