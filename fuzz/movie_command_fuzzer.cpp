// Any text, as a frame from the movie: parsed as a command frame, a command's argument text
// split and converted field by field as the live-play commands do, the origin a relayed frame
// names and the one "requestAccess" asks for normalised (a normalised origin must stay as it is),
// and the text made into a log line as the error log does with what a page sends.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/base/command_args.h"
#include "host/base/log_text.h"
#include "host/bridge/movie_frame.h"
#include "host/sites/origin_access.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString frame =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const auto command = tremolynx::ParseMovieFrame(frame);
  // The argument text of a parsed frame, or else the raw bytes, go through the field rules.
  const std::string args = command ? command->args.toStdString()
                                   : std::string(reinterpret_cast<const char*>(data), size);
  const tremolynx::ArgumentList fields = tremolynx::SplitArgs(args);
  for (size_t i = 0; i <= fields.size(); ++i) {
    try {
      tremolynx::IntField(fields, i);
    } catch (const tremolynx::ArgumentError& error) {
      tremolynx::EscapedLine(error.what(), 4096);
    }
  }
  if (command) {
    for (const QString& origin : {command->origin.value_or(QString()), command->args}) {
      const auto normalized = tremolynx::OriginAccess::Normalized(origin);
      if (!normalized) continue;
      if (tremolynx::OriginAccess::Normalized(*normalized) != normalized) __builtin_trap();
      tremolynx::OriginAccess::Domain(*normalized);
    }
  }
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  for (const size_t limit : {size_t{0}, size_t{3}, size_t{64}}) {
    if (tremolynx::Shortened(raw, limit).size() > limit + 3) __builtin_trap();
    if (tremolynx::EscapedLine(raw, limit).size() > limit + 3) __builtin_trap();
  }
  return 0;
}
