/*
 * Asks the user to allow or deny a web site and returns the choice as a bool. Ask builds the
 * dialog, shows it and blocks in its event loop, where a repeating timer calls CheckArming until
 * Allow may be pressed. Each showing that is not a window system restore restarts that delay in
 * showEvent, and clock_ supplies both the start time and the later readings.
 */
#include "windows/access_question.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

#include "host/base/error_log.h"
#include "windows/window_placement.h"

namespace tremolynx {

AccessQuestion::AccessQuestion(const QString& origin, bool sysex, Clock clock, QWidget* parent)
    : QDialog(parent),
      clock_(std::move(clock)),
      arming_timer_(new QTimer(this)),
      origin_label_(new QLabel(this)),
      explanation_label_(new QLabel(this)),
      allow_button_(new QPushButton(QStringLiteral("Allow"), this)),
      deny_button_(new QPushButton(QStringLiteral("Deny"), this)) {
  setWindowTitle(QStringLiteral("Tremolynx"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setModal(true);
  origin_label_->setObjectName(QStringLiteral("origin_label"));
  explanation_label_->setObjectName(QStringLiteral("explanation_label"));
  allow_button_->setObjectName(QStringLiteral("allow_button"));
  deny_button_->setObjectName(QStringLiteral("deny_button"));

  // The origin comes from a web page: shown as text, never interpreted as markup.
  origin_label_->setTextFormat(Qt::RichText);
  // Escaping comes before the bold tags are added, so a "<" in the origin is displayed as a
  // character and only the tags written here take effect.
  origin_label_->setText(QStringLiteral("<b>") + origin.toHtmlEscaped() + QStringLiteral("</b>"));
  origin_label_->setWordWrap(true);
  QString explanation = QStringLiteral(
      "This site wants to use Tremolynx. It will be able to play on and hear the "
      "MIDI devices of this computer.");
  if (sysex)
    explanation += QStringLiteral(
        " It also asks to send and receive system exclusive messages, which can change a "
        "device's settings.");
  explanation_label_->setText(explanation);
  explanation_label_->setWordWrap(true);

  // Calling an empty std::function would throw, so a steady clock, which cannot jump back, takes
  // its place.
  if (!clock_) {
    clock_ = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  }
  arming_timer_->setInterval(kArmingCheckMs);
  connect(arming_timer_, &QTimer::timeout, this,
          [this] { ErrorLog::Guard([this] { CheckArming(); }); });

  // Buttons in a dialog are auto-default unless told otherwise, and Allow would then take Enter
  // over from Deny whenever it had the focus.
  allow_button_->setAutoDefault(false);
  allow_button_->setEnabled(false);
  deny_button_->setDefault(true);
  connect(allow_button_, &QPushButton::clicked, this, &QDialog::accept);
  connect(deny_button_, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(allow_button_);
  buttons->addWidget(deny_button_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(origin_label_);
  layout->addWidget(explanation_label_);
  layout->addLayout(buttons);
  KeepControlsWhole(*this, QSize(360, 0));
  deny_button_->setFocus();
}

void AccessQuestion::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous events come from the window system (a restore), not from a showing of ours.
  if (event->spontaneous()) return;
  // A dialog shown again may still have Allow enabled from the last time.
  allow_button_->setEnabled(false);
  shown_ms_ = clock_();
  arming_timer_->start();
}

void AccessQuestion::CheckArming() {
  // With a showing at 5000 ms, a check at 5950 returns here and one at 6000 enables Allow.
  if (clock_() - shown_ms_ < kArmingDelayMs) return;
  arming_timer_->stop();
  allow_button_->setEnabled(true);
}

bool AccessQuestion::Ask(const QString& origin, bool sysex, Clock clock) {
  AccessQuestion window(origin, sysex, std::move(clock));
  // Shown before exec so that raising and activating act on a visible window; exec then runs the
  // event loop the arming timer needs.
  window.show();
  window.raise();
  window.activateWindow();
  return window.exec() == QDialog::Accepted;
}

}  // namespace tremolynx
