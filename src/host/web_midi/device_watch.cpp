#include "host/web_midi/device_watch.h"

#include <chrono>
#include <utility>

#include "host/base/error_log.h"
#include "platform/error_sink.h"
#include "platform/midi_registry.h"

namespace tremolynx {

DeviceWatch::DeviceWatch(std::function<void()> on_change, int period_ms)
    : on_change_(std::move(on_change)), period_ms_(period_ms) {
}

DeviceWatch::~DeviceWatch() {
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DeviceWatch::SetWatching(bool watching) {
  std::lock_guard lock(lock_);
  watching_ = watching;
  if (watching && !thread_.joinable()) thread_ = std::thread([this] { Run(); });
  wake_.notify_all();
}

void DeviceWatch::Run() {
  std::unique_lock lock(lock_);
  for (;;) {
    wake_.wait_for(lock, std::chrono::milliseconds(period_ms_), [&] { return stopping_; });
    if (stopping_) return;
    if (!watching_) {
      wake_.wait(lock, [&] { return watching_ || stopping_; });
      continue;
    }
    lock.unlock();
    bool changed = false;
    platform::GuardThreadBoundary("MIDI device watch",
                                  [&] { changed = platform::MidiRegistry::Refresh(); });
    // Queued to this object: dropped by Qt if the watch is gone before the event loop runs it.
    if (changed)
      QMetaObject::invokeMethod(
          this, [this] { ErrorLog::Guard([this] { on_change_(); }); }, Qt::QueuedConnection);
    lock.lock();
  }
}

}  // namespace tremolynx
