#include "platform/error_sink.h"

#include <cstdio>
#include <mutex>

namespace tremolynx::platform {

namespace {

struct Sink {
  std::mutex Lock;
  std::function<void(const std::string&)> Target;
};

// Never freed: threads may still report while static objects are destroyed at exit.
Sink& TheSink() {
  static Sink* const sink = new Sink;
  return *sink;
}

}  // namespace

void SetErrorSink(std::function<void(const std::string& message)> sink) {
  Sink& the = TheSink();
  std::lock_guard lock(the.Lock);
  the.Target = std::move(sink);
}

void ReportError(const std::string& message) {
  Sink& the = TheSink();
  std::lock_guard lock(the.Lock);
  if (the.Target) {
    try {
      the.Target(message);
      return;
    } catch (...) {
      // A sink that fails falls back to stderr below.
    }
  }
  std::fprintf(stderr, "Tremolynx: %s\n", message.c_str());
}

}  // namespace tremolynx::platform
