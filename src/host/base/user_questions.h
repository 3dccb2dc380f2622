#pragma once

#include <QString>
#include <optional>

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

// The answers of a program that has no window to ask in: nothing is shown or saved, and every
// site is denied, which the error log says.
class NobodyToAsk : public UserQuestions {
 public:
  void Alert(const QString& text, const std::optional<QString>& site) override;
  std::optional<QString> AskSaveFileName(const std::optional<QString>& site) override;
  bool AskAccess(const QString& origin, bool sysex) override;
};

}  // namespace tremolynx
