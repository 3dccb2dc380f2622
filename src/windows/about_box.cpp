#include "windows/about_box.h"

#include <QFrame>
#include <QHideEvent>
#include <QLabel>
#include <QMargins>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "host/base/build_number.h"
#include "host/base/error_log.h"
#include "windows/credits_scroller.h"
#include "windows/window_placement.h"

namespace tremolynx {

namespace {

// The text before its first showing: line 2 carries the build number's placeholder.
const char* const kLines[] = {
    "Tremolynx ", "version 1.0.0.%d", "The Tremolynx developers", "Provided without any warranty.",
    "",
};

// The box's design at the default font; larger text makes the button, and the box, larger.
constexpr QMargins kMargins(16, 16, 14, 13);
constexpr QSize kCreditsSize(185, 89);
constexpr QSize kButtonSize(75, 25);
constexpr int kLogoGapPx = 10;
constexpr int kButtonGapPx = 7;

// The one placeholder the text may hold; a text without it comes back unchanged.
QString FormatBuildNumber(QString text, int build_number) {
  return text.replace(QStringLiteral("%d"), QString::number(build_number));
}

}  // namespace

AboutBox::AboutBox(QWidget* parent)
    : QDialog(parent),
      logo_(new QLabel(this)),
      credits_frame_(new QFrame(this)),
      credits_scroller_(new CreditsScroller(credits_frame_)),
      ok_button_(new QPushButton(QStringLiteral("&Ok"), this)) {
  setAutoFillBackground(true);
  QPalette light = palette();
  light.setColor(QPalette::Window, light.color(QPalette::Midlight));
  setPalette(light);

  logo_->setObjectName(QStringLiteral("logo"));
  logo_->setPixmap(QPixmap(QStringLiteral(":/tremolynx/logo.png")));

  credits_frame_->setObjectName(QStringLiteral("credits_frame"));
  credits_frame_->setFrameShape(QFrame::NoFrame);
  credits_scroller_->setObjectName(QStringLiteral("credits_scroller"));
  auto* credits_layout = new QVBoxLayout(credits_frame_);
  credits_layout->setContentsMargins(0, 0, 0, 0);
  credits_layout->addWidget(credits_scroller_);
  QFont small = credits_scroller_->font();
  small.setStyleHint(QFont::SansSerif);
  small.setPointSize(8);
  credits_scroller_->setFont(small);
  QStringList lines;
  for (const char* line : kLines) lines << QString::fromUtf8(line);
  credits_scroller_->SetLines(lines.join(QLatin1Char('\n')));

  ok_button_->setObjectName(QStringLiteral("ok_button"));
  // Enter presses the default button; Esc rejects the dialog, which hides it just the same.
  ok_button_->setDefault(true);
  connect(ok_button_, &QPushButton::clicked, this,
          [this] { ErrorLog::Guard([this] { Dismiss(); }); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kMargins);
  layout->setSpacing(0);
  layout->addWidget(logo_, 0, Qt::AlignLeft);
  layout->addSpacing(kLogoGapPx);
  layout->addWidget(credits_frame_);
  layout->addSpacing(kButtonGapPx);
  layout->addWidget(ok_button_, 0, Qt::AlignHCenter);
  SetDialogFrame(*this, QStringLiteral("About Tremolynx"), QSize(215, 198),
                 {{credits_frame_, kCreditsSize}, {ok_button_, kButtonSize}});
}

void AboutBox::Execute() {
  ShowWithoutWaiting(*this);
}

void AboutBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous events come from the window system (a restore), not from a showing of ours.
  if (!event->spontaneous()) ErrorLog::Guard([this] { StartCredits(); });
}

void AboutBox::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // Nobody sees it scroll; the next showing starts it from the top again.
  if (!event->spontaneous()) credits_scroller_->SetActive(false);
}

void AboutBox::StartCredits() {
  credits_scroller_->SetLines(FormatBuildNumber(credits_scroller_->Lines(), kBuildNumber));
  credits_scroller_->Reset();
  credits_scroller_->SetActive(true);
  ok_button_->setFocus();
}

void AboutBox::Dismiss() {
  hide();
}

}  // namespace tremolynx
