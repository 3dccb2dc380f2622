#pragma once

#include <QString>
#include <optional>

namespace tremolynx {

// The movie's frames on the bridge: JSON text, {"fscommand": NAME, "args": TEXT} from the movie
// and {"variable": NAME, "value": TEXT} to it. A command the movie relays for the site that embeds
// it also names that site: {"fscommand", "args", "origin": ORIGIN}.
struct MovieCommand {
  QString command;
  QString args;
  // The embedding site's origin as the movie gives it, unchecked; nothing for the movie's own.
  std::optional<QString> origin;
};

// A command frame, or nothing for any other text. "args" may be missing (empty args) but must be
// text when present; so must "origin", and an empty text is an origin too: a frame that names one
// must never pass for the movie's own command.
std::optional<MovieCommand> ParseMovieFrame(const QString& frame);

QString MovieVariableFrame(const QString& name, const QString& value);

}  // namespace tremolynx
