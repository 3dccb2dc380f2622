#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace tremolynx::platform {

// Hears the ALSA sequencer's announcements (the system client's announce port) of clients and
// ports that come, go or change, and tells `on_change` of each, but of those of our own clients:
// their ports change no list, and telling of them would make every open overlap the refresh it
// caused, which the registry answers by opening again.
//
// Threads: `on_change` runs on the watch's own thread and must not block. The destructor stops
// that thread and returns once it has ended.
class AlsaAnnounceWatch {
 public:
  // nullptr when the sequencer cannot be opened or refuses the subscription.
  static std::unique_ptr<AlsaAnnounceWatch> Open(std::function<void()> on_change);
  ~AlsaAnnounceWatch();
  AlsaAnnounceWatch(const AlsaAnnounceWatch&) = delete;
  AlsaAnnounceWatch& operator=(const AlsaAnnounceWatch&) = delete;

 private:
  explicit AlsaAnnounceWatch(std::function<void()> on_change);
  void Run();
  bool IsOwnClient(int client) const;

  const std::function<void()> on_change_;
  void* sequencer_ = nullptr;  // snd_seq_t
  int stop_fd_ = -1;           // an eventfd that ends Run
  std::thread thread_;
};

}  // namespace tremolynx::platform
