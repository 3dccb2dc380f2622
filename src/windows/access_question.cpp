#include "windows/access_question.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tremolynx {

AccessQuestion::AccessQuestion(const QString& origin, QWidget* parent)
    : QDialog(parent),
      origin_label(new QLabel(this)),
      explanation_label(new QLabel(this)),
      allow_button(new QPushButton(QStringLiteral("Allow"), this)),
      deny_button(new QPushButton(QStringLiteral("Deny"), this)) {
  setWindowTitle(QStringLiteral("Tremolynx"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setModal(true);

  // The origin comes from a web page: shown as text, never interpreted as markup.
  origin_label->setTextFormat(Qt::RichText);
  origin_label->setText(QStringLiteral("<b>") + origin.toHtmlEscaped() + QStringLiteral("</b>"));
  origin_label->setWordWrap(true);
  explanation_label->setText(
      QStringLiteral("This site wants to use Tremolynx. It will be able to play on and hear the "
                     "MIDI devices of this computer."));
  explanation_label->setWordWrap(true);

  allow_button->setAutoDefault(false);
  deny_button->setDefault(true);
  connect(allow_button, &QPushButton::clicked, this, &QDialog::accept);
  connect(deny_button, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(allow_button);
  buttons->addWidget(deny_button);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(origin_label);
  layout->addWidget(explanation_label);
  layout->addLayout(buttons);
  setMinimumWidth(360);
  deny_button->setFocus();
}

bool AccessQuestion::Ask(const QString& origin) {
  AccessQuestion window(origin);
  window.show();
  window.raise();
  window.activateWindow();
  return window.exec() == QDialog::Accepted;
}

}  // namespace tremolynx
