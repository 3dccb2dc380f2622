#pragma once

#include <QString>
#include <optional>

namespace tremolynx {

// The movie's frames on the bridge: JSON text, {"fscommand": NAME, "args": TEXT} from the movie
// and {"variable": NAME, "value": TEXT} to it.
struct TMovieCommand {
  QString Command;
  QString Args;
};

// A command frame, or nothing for any other text. "args" may be missing (empty args) but must be
// text when present.
std::optional<TMovieCommand> ParseMovieFrame(const QString& frame);

QString MovieVariableFrame(const QString& name, const QString& value);

}  // namespace tremolynx
