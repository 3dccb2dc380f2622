#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace tremolynx {

// The questions the program puts to the user: one place, so that tests answer them instead.
// `site` names the web site (its normalised origin) whose relayed command asks; nothing when the
// movie itself asks.
//
// Threads: user-interface thread only. Each waits for the user, as a modal box does: the movie's
// commands wait behind it.
class UserQuestions {
 public:
  virtual ~UserQuestions() = default;

  // "alert": shows `text` until the user closes it.
  virtual void Alert(const QString& text, const std::optional<QString>& site) = 0;
  // "saveSequence": the file to save to; nothing when the user cancels.
  virtual std::optional<QString> AskSaveFileName(const std::optional<QString>& site) = 0;
  // "requestAccess": whether the site of `origin` (normalised) may use the MIDI devices, and send
  // and receive system exclusive messages too when `sysex`.
  virtual bool AskAccess(const QString& origin, bool sysex) = 0;
};

// The program's own answers: a message box for "alert" and Qt's own save dialog (the same on
// every desktop and drivable by tests), both in front of `parent`'s window. This layer has no
// window to ask about a site: AskAccess denies and logs it, unless the layer above overrides it.
class DialogQuestions : public UserQuestions {
 public:
  // What an alert shows at most; a longer text is cut and ends in an ellipsis. A message box
  // grows with its text: past this it would no longer fit a screen, and its buttons with it.
  static constexpr qsizetype kMaxAlertChars = 1000;
  static constexpr qsizetype kMaxAlertLines = 20;

  // `parent` (the splash) must outlive this.
  explicit DialogQuestions(QWidget& parent) : parent_(parent) {}

  void Alert(const QString& text, const std::optional<QString>& site) override;
  std::optional<QString> AskSaveFileName(const std::optional<QString>& site) override;
  bool AskAccess(const QString& origin, bool sysex) override;

  // `text` as an alert shows it: line breaks of every system as "\n", cut to kMaxAlertChars and
  // kMaxAlertLines with an ellipsis where it was cut.
  static QString AlertText(const QString& text);
  // The alert's title: the program's name for the movie's own, "<site> says:" for a site's, as a
  // browser names the page that speaks.
  static QString AlertTitle(const std::optional<QString>& site);
  // The save dialog's title: the program's name, or the site that wants the file saved.
  static QString SaveTitle(const std::optional<QString>& site);

 private:
  QWidget& parent_;
};

}  // namespace tremolynx
