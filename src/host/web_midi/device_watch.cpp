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

void DeviceWatch::Poke() {
  {
    std::lock_guard lock(lock_);
    poked_ = true;
  }
  wake_.notify_all();
}

void DeviceWatch::Run() {
  // A server tells of a port before its lists show the change: the lists are taken a moment
  // after, and once more a while later, for a change that takes longer to show.
  constexpr auto kSettle = std::chrono::milliseconds(25);
  constexpr auto kSecondLook = std::chrono::milliseconds(250);
  std::unique_lock lock(lock_);
  bool drivers_tell = false;
  bool drivers_watched = false;
  bool second_look = false;
  for (;;) {
    if (!watching_) {
      // Drivers keep no client of ours on their servers while nobody watches.
      if (drivers_watched) {
        lock.unlock();
        platform::MidiRegistry::Unwatch();
        lock.lock();
        drivers_watched = false;
        continue;  // watching may have started again meanwhile
      }
      wake_.wait(lock, [&] { return watching_ || stopping_; });
    } else if (drivers_watched) {
      const auto due = [&] { return poked_ || stopping_ || !watching_; };
      if (second_look)
        wake_.wait_for(lock, kSecondLook, due);
      else if (drivers_tell)
        wake_.wait(lock, due);
      else
        wake_.wait_for(lock, std::chrono::milliseconds(period_ms_), due);
    }
    if (stopping_) break;
    if (!watching_) continue;
    const bool told = std::exchange(poked_, false);
    second_look = told;
    lock.unlock();
    if (told) std::this_thread::sleep_for(kSettle);
    bool changed = false;
    platform::GuardThreadBoundary("MIDI device watch", [&] {
      // Asked again each time: a driver that could not tell (no server yet) may be able to now.
      drivers_tell = platform::MidiRegistry::Watch([this] { Poke(); });
      drivers_watched = true;
      changed = platform::MidiRegistry::Refresh();
    });
    // Queued to this object: dropped by Qt if the watch is gone before the event loop runs it.
    if (changed)
      QMetaObject::invokeMethod(
          this, [this] { ErrorLog::Guard([this] { on_change_(); }); }, Qt::QueuedConnection);
    lock.lock();
  }
  lock.unlock();
  if (drivers_watched) platform::MidiRegistry::Unwatch();
}

}  // namespace tremolynx
