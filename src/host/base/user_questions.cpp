/*
 * Answers without a user: alerts vanish, the save question returns nothing as if cancelled, and
 * access is denied with a log line naming the origin.
 */
#include "host/base/user_questions.h"

#include "host/base/error_log.h"

namespace tremolynx {

void NobodyToAsk::Alert(const QString& /*text*/, const std::optional<QString>& /*site*/) {
}

std::optional<QString> NobodyToAsk::AskSaveFileName(const std::optional<QString>& /*site*/) {
  return std::nullopt;
}

bool NobodyToAsk::AskAccess(const QString& origin, bool /*sysex*/) {
  ErrorLog::Append(
      ("No one could be asked whether " + origin + " may use the MIDI devices; it is denied")
          .toStdString());
  return false;
}

}  // namespace tremolynx
