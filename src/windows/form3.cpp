#include "windows/form3.h"

#include <QFrame>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "host/build_number.h"
#include "host/error_log.h"
#include "windows/scroll_text.h"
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

TForm3::TForm3(QWidget* parent)
    : QDialog(parent),
      Image1(new QLabel(this)),
      Panel1(new QFrame(this)),
      JvScrollText1(new TScrollText(Panel1)),
      Button1(new QPushButton(QStringLiteral("&Ok"), this)) {
  SetDialogFrame(*this, QStringLiteral("About Tremolynx"), QSize(215, 198));
  setAutoFillBackground(true);
  QPalette light = palette();
  light.setColor(QPalette::Window, light.color(QPalette::Midlight));
  setPalette(light);

  Image1->setGeometry(16, 16, 180, 38);
  Image1->setPixmap(QPixmap(QStringLiteral(":/tremolynx/logo.png")));

  Panel1->setFrameShape(QFrame::NoFrame);
  Panel1->setGeometry(16, 64, 185, 89);
  auto* layout = new QVBoxLayout(Panel1);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(JvScrollText1);
  QFont small = JvScrollText1->font();
  small.setStyleHint(QFont::SansSerif);
  small.setPointSize(8);
  JvScrollText1->setFont(small);
  QStringList lines;
  for (const char* line : kLines) lines << QString::fromUtf8(line);
  JvScrollText1->SetLines(lines.join(QLatin1Char('\n')));

  Button1->setGeometry(64, 160, 75, 25);
  // Enter presses the default button; Esc rejects the dialog, which hides it just the same.
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this,
          [this] { TErrorLog::Guard([this] { Button1Click(); }); });
}

void TForm3::Execute() {
  ShowWithoutWaiting(*this);
}

void TForm3::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous events come from the window system (a restore), not from a showing of ours.
  if (!event->spontaneous()) TErrorLog::Guard([this] { FormShow(); });
}

void TForm3::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // Nobody sees it scroll; the next showing starts it from the top again.
  if (!event->spontaneous()) JvScrollText1->SetActive(false);
}

void TForm3::FormShow() {
  JvScrollText1->SetLines(FormatBuildNumber(JvScrollText1->Lines(), BuildNumber));
  JvScrollText1->Reset();
  JvScrollText1->SetActive(true);
  Button1->setFocus();
}

void TForm3::Button1Click() {
  hide();
}

}  // namespace tremolynx
