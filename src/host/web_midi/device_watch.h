#pragma once

#include <QObject>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tremolynx {

// Notices MIDI devices plugged in or pulled out while the program runs. While it watches, a thread
// of its own takes the drivers' lists again (MidiRegistry::Refresh, which asks the system and so
// must not hold up the user-interface thread) whenever a driver tells of a change, and every
// period as long as some driver cannot tell (one without notifications, a JACK server not running
// yet). Each change is told on the thread that made the watch, through its event loop.
//
// Threads: made, told and destroyed on the user-interface thread. The destructor stops its
// thread; a change it had noticed and not yet told is then dropped.
class DeviceWatch : public QObject {
 public:
  static constexpr int kDefaultPeriodMs = 2000;

  DeviceWatch(std::function<void()> on_change, int period_ms = kDefaultPeriodMs);
  ~DeviceWatch() override;
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  // Starts or stops watching; the thread is made at the first start.
  void SetWatching(bool watching);

 private:
  void Run();
  // A driver's word that something changed, on the driver's thread.
  void Poke();

  const std::function<void()> on_change_;
  const int period_ms_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool watching_ = false;
  bool stopping_ = false;
  bool poked_ = false;
  std::thread thread_;
};

}  // namespace tremolynx
