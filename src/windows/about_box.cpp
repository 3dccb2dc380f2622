#include "windows/about_box.h"

#include <QFrame>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "host/build_number.h"
#include "host/error_log.h"
#include "windows/credits_scroller.h"
#include "windows/window_placement.h"

namespace tremolynx {

namespace {

// The text before its first showing: line 2 carries the build number's placeholder.
const char* const kLines[] = {
    "Tremolynx ",
    "version 1.0.0.%d",
    "The Tremolynx developers",
    "Provided without any warranty.",
    "",
};

// The one placeholder the text may hold; a text without it comes back unchanged.
QString FormatBuildNumber(QString text, int buildNumber) {
  return text.replace(QStringLiteral("%d"), QString::number(buildNumber));
}

}  // namespace

AboutBox::AboutBox(QWidget* parent)
    : QDialog(parent),
      logo(new QLabel(this)),
      creditsFrame(new QFrame(this)),
      creditsScroller(new CreditsScroller(creditsFrame)),
      okButton(new QPushButton(QStringLiteral("&Ok"), this)) {
  SetDialogFrame(*this, QStringLiteral("About Tremolynx"), QSize(215, 198));
  setAutoFillBackground(true);
  QPalette light = palette();
  light.setColor(QPalette::Window, light.color(QPalette::Midlight));
  setPalette(light);

  logo->setGeometry(16, 16, 180, 38);
  logo->setPixmap(QPixmap(QStringLiteral(":/tremolynx/logo.png")));

  creditsFrame->setFrameShape(QFrame::NoFrame);
  creditsFrame->setGeometry(16, 64, 185, 89);
  auto* layout = new QVBoxLayout(creditsFrame);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(creditsScroller);
  QFont small = creditsScroller->font();
  small.setStyleHint(QFont::SansSerif);
  small.setPointSize(8);
  creditsScroller->setFont(small);
  QStringList lines;
  for (const char* line : kLines) lines << QString::fromUtf8(line);
  creditsScroller->SetLines(lines.join(QLatin1Char('\n')));

  okButton->setGeometry(64, 160, 75, 25);
  // Enter presses the default button; Esc rejects the dialog, which hides it just the same.
  okButton->setDefault(true);
  connect(okButton, &QPushButton::clicked, this,
          [this] { ErrorLog::Guard([this] { Dismiss(); }); });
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
  if (!event->spontaneous()) creditsScroller->SetActive(false);
}

void AboutBox::StartCredits() {
  creditsScroller->SetLines(FormatBuildNumber(creditsScroller->Lines(), BuildNumber));
  creditsScroller->Reset();
  creditsScroller->SetActive(true);
  okButton->setFocus();
}

void AboutBox::Dismiss() {
  hide();
}

}  // namespace tremolynx
