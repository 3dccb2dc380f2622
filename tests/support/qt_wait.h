#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace tremolynx::testing {

// Runs the event loop until `done` holds or `timeout_ms` pass; returns whether it holds. The
// timeout is generous on purpose: it only bounds a test that is failing anyway.
template <typename Predicate>
bool WaitUntil(Predicate done, int timeout_ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::usleep(200);
  }
  return true;
}

}  // namespace tremolynx::testing
