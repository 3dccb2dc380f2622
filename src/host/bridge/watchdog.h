#pragma once

#include <QObject>
#include <cstdint>
#include <functional>

class QTimer;

namespace tremolynx {

// Ends the program when the movie falls silent: every period it checks that a command came within
// the last ten seconds. Before the first page has connected the program waits longer, two
// minutes, so that a person has time to open the page; past that it ends with a line in the
// error log. A download blocks its command, as the system's own download service would;
// the movie's silence meanwhile is not the movie's.
//
// Threads: user-interface thread only.
class Watchdog : public QObject {
  Q_OBJECT

 public:
  static constexpr uint32_t kSilenceMs = 10000;
  static constexpr uint32_t kFirstPageMs = 120000;
  static constexpr int kDefaultPeriodMs = 15000;

  // `ticks` is the clock, `terminate` ends the program; the check starts at once, every
  // `period_ms`.
  Watchdog(std::function<uint32_t()> ticks, std::function<void()> terminate, int period_ms,
           QObject* parent = nullptr);

  // The movie showed it is alive: a command arrived, waits behind another, or has just run.
  void Stamp();
  // A page has connected: from now on the silence limit is kSilenceMs.
  void PageConnected();
  bool FirstPageArrived() const { return page_connected_; }
  // A download runs (true) or has ended (false); the silence is counted from its end.
  void SetDownloading(bool downloading);
  // The time of the latest sign of life, on the clock given.
  uint32_t LastCommandTick() const { return last_command_tick_; }
  int PeriodMs() const;
  bool Running() const;

 private:
  void Check();

  std::function<uint32_t()> ticks_;
  std::function<void()> terminate_;
  QTimer* timer_;
  uint32_t last_command_tick_ = 0;
  bool downloading_ = false;
  bool page_connected_ = false;
};

}  // namespace tremolynx
