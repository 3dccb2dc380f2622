#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tremolynx::testing {

// A FIFO for tests of code that must never block on one. Opening a FIFO waits for its other end;
// should the code under test do that, a guard thread opens both ends after a generous delay, so
// the test fails (Rescued() is true) instead of hanging. The reading end stays open until the
// FIFO is destroyed, so a writer it let through does not die of SIGPIPE.
class TestFifo {
 public:
  explicit TestFifo(const QString& path,
                    std::chrono::milliseconds rescue_after = std::chrono::seconds(20))
      : created_(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0) {
    if (!created_) return;
    guard_ = std::thread([this, name = QFile::encodeName(path), rescue_after] {
      std::unique_lock hold(lock_);
      if (done_.wait_for(hold, rescue_after, [this] { return finished_; })) return;
      rescued_ = true;
      reader_ = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
      // A writer that comes and goes: a blocked reader wakes and then sees the end of the data.
      const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    });
  }
  ~TestFifo() {
    if (guard_.joinable()) {
      {
        std::lock_guard hold(lock_);
        finished_ = true;
      }
      done_.notify_all();
      guard_.join();
    }
    if (reader_ >= 0) ::close(reader_);
  }
  TestFifo(const TestFifo&) = delete;
  TestFifo& operator=(const TestFifo&) = delete;

  bool Created() const { return created_; }
  // Whether the code under test had to be let through a FIFO it was blocked on.
  bool Rescued() const { return rescued_; }

 private:
  const bool created_;
  std::atomic<bool> rescued_{false};
  int reader_ = -1;
  std::mutex lock_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread guard_;
};

}  // namespace tremolynx::testing
