#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "host/base/user_questions.h"

class QTimer;
class QWidget;

namespace tremolynx {

// The program's own answers: a message box for "alert", Qt's own save dialog (the same on every
// desktop and drivable by tests) and the question whether a site may use the program. The save
// dialog stands on the program's window (the splash), which is shown and kept in front with the
// dialog while the user picks a file name, and hidden again once the dialog has gone.
//
// Threads: user-interface thread only.
class DialogQuestions : public UserQuestions {
 public:
  // What an alert shows at most; a longer text is cut and ends in an ellipsis. A message box
  // grows with its text: past this it would no longer fit a screen, and its buttons with it.
  static constexpr qsizetype kMaxAlertChars = 1000;
  static constexpr qsizetype kMaxAlertLines = 20;
  static constexpr int kSaveDialogRaisePeriodMs = 200;

  // `window` (the splash) must outlive this.
  explicit DialogQuestions(QWidget& window);
  ~DialogQuestions() override;
  DialogQuestions(const DialogQuestions&) = delete;
  DialogQuestions& operator=(const DialogQuestions&) = delete;

  void Alert(const QString& text, const std::optional<QString>& site) override;
  std::optional<QString> AskSaveFileName(const std::optional<QString>& site) override;
  bool AskAccess(const QString& origin, bool sysex) override;

  // The window and the save dialog are being kept in front (while the user picks a file name).
  bool KeepingSaveDialogInFront() const;

  // `text` as an alert shows it: line breaks of every system as "\n", cut to kMaxAlertChars and
  // kMaxAlertLines with an ellipsis where it was cut.
  static QString AlertText(const QString& text);
  // The alert's title: the program's name for the movie's own, "<site> says:" for a site's, as a
  // browser names the page that speaks.
  static QString AlertTitle(const std::optional<QString>& site);
  // The save dialog's title: the program's name, or the site that wants the file saved.
  static QString SaveTitle(const std::optional<QString>& site);

 private:
  void KeepSaveDialogInFront();

  QWidget& window_;
  std::unique_ptr<QTimer> raise_timer_;
};

}  // namespace tremolynx
