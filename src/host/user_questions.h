#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace tremolynx {

// The questions the program puts to the user: one place, so that tests answer them instead.
//
// Threads: user-interface thread only. Each waits for the user, as a modal box does: the movie's
// commands wait behind it.
class UserQuestions {
 public:
  virtual ~UserQuestions() = default;

  // "alert": shows `text` until the user closes it.
  virtual void Alert(const QString& text) = 0;
  // "saveSequence": the file to save to; nothing when the user cancels.
  virtual std::optional<QString> AskSaveFileName() = 0;
  // "requestAccess": whether the site of `origin` (normalised) may use the MIDI devices.
  virtual bool AskAccess(const QString& origin) = 0;
};

// The program's own answers: a message box for "alert" and Qt's own save dialog (the same on
// every desktop and drivable by tests), both in front of `parent`'s window. This layer has no
// window to ask about a site: AskAccess denies and logs it, unless the layer above overrides it.
class DialogQuestions : public UserQuestions {
 public:
  // `parent` (the splash) must outlive this.
  explicit DialogQuestions(QWidget& parent) : parent_(parent) {}

  void Alert(const QString& text) override;
  std::optional<QString> AskSaveFileName() override;
  bool AskAccess(const QString& origin) override;

 private:
  QWidget& parent_;
};

}  // namespace tremolynx
