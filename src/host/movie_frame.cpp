/*
 * Translates between the bridge's JSON text and the program's values: incoming text is checked
 * field by field before a command is built, and outgoing variables are serialized.
 */
#include "host/movie_frame.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tremolynx {

std::optional<MovieCommand> ParseMovieFrame(const QString& frame) {
  const QJsonDocument document = QJsonDocument::fromJson(frame.toUtf8());
  // Malformed JSON gives a null document, so it is turned away here along with arrays.
  if (!document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  const QJsonValue command = object.value(QStringLiteral("fscommand"));
  const QJsonValue args = object.value(QStringLiteral("args"));
  const QJsonValue origin = object.value(QStringLiteral("origin"));
  if (!command.isString() || !(args.isString() || args.isUndefined())) return std::nullopt;
  if (!(origin.isString() || origin.isUndefined())) return std::nullopt;
  MovieCommand parsed{command.toString(), args.toString(), std::nullopt};
  // An origin that is present but empty still counts as one; only a missing key leaves it unset.
  if (origin.isString()) parsed.origin = origin.toString();
  return parsed;
}

QString MovieVariableFrame(const QString& name, const QString& value) {
  const QJsonObject frame{{QStringLiteral("variable"), name}, {QStringLiteral("value"), value}};
  return QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
}

}  // namespace tremolynx
