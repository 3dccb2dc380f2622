/*
 * Converts frames between JSON text and their parts without keeping state; incoming fields are
 * type-checked before a command is built.
 */
#include "host/bridge/movie_frame.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "host/bridge/movie_protocol.h"

namespace tremolynx {

std::optional<MovieCommand> ParseMovieFrame(const QString& frame) {
  const QJsonDocument document = QJsonDocument::fromJson(frame.toUtf8());
  // Malformed text parses to a null document, so this one test turns away syntax errors and
  // top-level arrays alike.
  if (!document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  const QJsonValue command = object.value(QLatin1String(protocol::kCommandKey));
  const QJsonValue args = object.value(QLatin1String(protocol::kArgsKey));
  const QJsonValue origin = object.value(QLatin1String(protocol::kOriginKey));
  // A missing key reads as undefined but a JSON null does not, so "args": null is refused.
  if (!command.isString() || !(args.isString() || args.isUndefined())) return std::nullopt;
  if (!(origin.isString() || origin.isUndefined())) return std::nullopt;
  MovieCommand parsed{command.toString(), args.toString(), std::nullopt};
  if (origin.isString()) parsed.origin = origin.toString();
  return parsed;
}

QString MovieVariableFrame(const QString& name, const QString& value) {
  const QJsonObject frame{{QLatin1String(protocol::kVariableKey), name},
                          {QLatin1String(protocol::kValueKey), value}};
  // QJsonObject sorts its keys, so status set to ok goes out as
  // {"value":"ok","variable":"status"}.
  return QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
}

}  // namespace tremolynx
