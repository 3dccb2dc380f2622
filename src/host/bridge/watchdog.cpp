/*
 * Calls terminate_ once too much time has passed since the last stamp. The timer runs Check, which
 * compares the clock with last_command_tick_; commands, a page connecting and the end of a
 * download renew that tick, and a running download suspends the check.
 */
#include "host/bridge/watchdog.h"

#include <QTimer>
#include <string>

#include "host/base/error_log.h"
#include "platform/tick_count.h"

namespace tremolynx {

// ticks_ is declared before last_command_tick_, so the clock can already be called when the first
// tick is read.
Watchdog::Watchdog(std::function<uint32_t()> ticks, std::function<void()> terminate, int period_ms,
                   QObject* parent)
    : QObject(parent),
      ticks_(std::move(ticks)),
      terminate_(std::move(terminate)),
      timer_(new QTimer(this)),
      last_command_tick_(ticks_()) {
  timer_->setInterval(period_ms);
  connect(timer_, &QTimer::timeout, this, [this] { ErrorLog::Guard([this] { Check(); }); });
  timer_->start();
}

void Watchdog::Stamp() {
  last_command_tick_ = ticks_();
}

void Watchdog::PageConnected() {
  page_connected_ = true;
  Stamp();
}

void Watchdog::SetDownloading(bool downloading) {
  downloading_ = downloading;
  // The download was part of its command: the silence counts from its end.
  if (!downloading) Stamp();
}

int Watchdog::PeriodMs() const {
  return timer_->interval();
}

bool Watchdog::Running() const {
  return timer_->isActive();
}

void Watchdog::Check() {
  if (downloading_) return;
  const uint32_t limit = page_connected_ ? kSilenceMs : kFirstPageMs;
  // Silence is noticed only at a check: with a 15000 ms period, a stamp 6000 ms before one check
  // passes it, and the program ends at the next, after 21000 ms.
  if (platform::TicksBetween(last_command_tick_, ticks_()) <= limit) return;
  if (!page_connected_)
    ErrorLog::Append("No page connected within " + std::to_string(kFirstPageMs / 60000) +
                     " minutes of the start; the program ends");
  terminate_();
}

}  // namespace tremolynx
