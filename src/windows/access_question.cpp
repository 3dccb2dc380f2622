#include "windows/access_question.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tremolynx {

AccessQuestion::AccessQuestion(const QString& origin, QWidget* parent)
    : QDialog(parent),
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
  origin_label_->setText(QStringLiteral("<b>") + origin.toHtmlEscaped() + QStringLiteral("</b>"));
  origin_label_->setWordWrap(true);
  explanation_label_->setText(
      QStringLiteral("This site wants to use Tremolynx. It will be able to play on and hear the "
                     "MIDI devices of this computer."));
  explanation_label_->setWordWrap(true);

  allow_button_->setAutoDefault(false);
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
  setMinimumWidth(360);
  deny_button_->setFocus();
}

bool AccessQuestion::Ask(const QString& origin) {
  AccessQuestion window(origin);
  window.show();
  window.raise();
  window.activateWindow();
  return window.exec() == QDialog::Accepted;
}

}  // namespace tremolynx
