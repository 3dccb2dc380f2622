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
                    std::chrono::milliseconds rescueAfter = std::chrono::seconds(20))
      : FCreated(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0) {
    if (!FCreated) return;
    FGuard = std::thread([this, name = QFile::encodeName(path), rescueAfter] {
      std::unique_lock hold(FLock);
      if (FDone.wait_for(hold, rescueAfter, [this] { return FFinished; })) return;
      FRescued = true;
      FReader = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
      // A writer that comes and goes: a blocked reader wakes and then sees the end of the data.
      const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    });
  }
  ~TestFifo() {
    if (FGuard.joinable()) {
      {
        std::lock_guard hold(FLock);
        FFinished = true;
      }
      FDone.notify_all();
      FGuard.join();
    }
    if (FReader >= 0) ::close(FReader);
  }
  TestFifo(const TestFifo&) = delete;
  TestFifo& operator=(const TestFifo&) = delete;

  bool Created() const { return FCreated; }
  // Whether the code under test had to be let through a FIFO it was blocked on.
  bool Rescued() const { return FRescued; }

 private:
  const bool FCreated;
  std::atomic<bool> FRescued{false};
  int FReader = -1;
  std::mutex FLock;
  std::condition_variable FDone;
  bool FFinished = false;
  std::thread FGuard;
};

}  // namespace tremolynx::testing
