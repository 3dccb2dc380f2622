#include "windows/access_question.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tremolynx {

AccessQuestion::AccessQuestion(const QString& origin, QWidget* parent)
    : QDialog(parent),
      OriginLabel(new QLabel(this)),
      ExplanationLabel(new QLabel(this)),
      AllowButton(new QPushButton(QStringLiteral("Allow"), this)),
      DenyButton(new QPushButton(QStringLiteral("Deny"), this)) {
  setWindowTitle(QStringLiteral("Tremolynx"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setModal(true);

  // The origin comes from a web page: shown as text, never interpreted as markup.
  OriginLabel->setTextFormat(Qt::RichText);
  OriginLabel->setText(QStringLiteral("<b>") + origin.toHtmlEscaped() + QStringLiteral("</b>"));
  OriginLabel->setWordWrap(true);
  ExplanationLabel->setText(
      QStringLiteral("This site wants to use Tremolynx. It will be able to play on and hear the "
                     "MIDI devices of this computer."));
  ExplanationLabel->setWordWrap(true);

  AllowButton->setAutoDefault(false);
  DenyButton->setDefault(true);
  connect(AllowButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(DenyButton, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(AllowButton);
  buttons->addWidget(DenyButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(OriginLabel);
  layout->addWidget(ExplanationLabel);
  layout->addLayout(buttons);
  setMinimumWidth(360);
  DenyButton->setFocus();
}

bool AccessQuestion::Ask(const QString& origin) {
  AccessQuestion window(origin);
  window.show();
  window.raise();
  window.activateWindow();
  return window.exec() == QDialog::Accepted;
}

}  // namespace tremolynx
