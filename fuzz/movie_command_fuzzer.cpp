// Any text, as a frame from the movie: parsed as a command frame, and a command's argument text
// split and converted field by field as the live-play commands do.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/command_args.h"
#include "host/movie_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString frame = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const auto command = tremolynx::ParseMovieFrame(frame);
  // The argument text of a parsed frame, or else the raw bytes, go through the field rules.
  const std::string args = command ? command->Args.toStdString()
                                   : std::string(reinterpret_cast<const char*>(data), size);
  const tremolynx::TArgsArray fields = tremolynx::SplitArgs(args);
  for (size_t i = 0; i <= fields.size(); ++i) {
    try {
      tremolynx::IntField(fields, i);
    } catch (const tremolynx::EConvertError&) {
    }
  }
  return 0;
}
