#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace tremolynx::platform {

// Where errors caught at a thread boundary go: a timer callback, a driver callback or a worker
// thread's body must never let an exception end the process, and the layers below the host do
// not know the host's error log. The host installs its log here at start-up; until then, and in
// programs that install nothing, messages go to stderr.
//
// Threads: ReportError may be called from any thread at any time, also while SetErrorSink runs;
// the sink is called with an internal lock held, so it must not call ReportError itself.
void SetErrorSink(std::function<void(const std::string& message)> sink);
void ReportError(const std::string& message);

// Runs `body`; an exception escaping it is reported, prefixed with `where` and ": ", instead of
// going further. For the bodies of threads and callbacks.
template <typename Body>
void GuardThreadBoundary(const char* where, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (const std::exception& error) {
    ReportError(std::string(where) + ": " + error.what());
  } catch (...) {
    ReportError(std::string(where) + ": unknown exception");
  }
}

}  // namespace tremolynx::platform
