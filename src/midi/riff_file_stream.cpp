/*
 * Opens the named file for the RiffStream base to own and rewords open failures to carry the file
 * name.
 */
#include "midi/riff_file_stream.h"

#include <memory>

#include "platform/file_stream.h"

namespace tremolynx {
namespace {

std::unique_ptr<Stream> OpenRiffFile(const std::string& file_name, uint16_t mode) {
  // Other exceptions pass through unchanged.
  try {
    return std::make_unique<FileStream>(file_name, mode);
  } catch (const FileCreateError&) {
    throw FileCreateError("Unable to create " + file_name);
  } catch (const FileOpenError&) {
    throw FileOpenError(RiffFileStream::OpenErrorText(file_name));
  }
}

}  // namespace

std::string RiffFileStream::OpenErrorText(const std::string& file_name) {
  return "Unable to open " + file_name;
}

// The file is opened while the base's argument is evaluated, so a failure raises before any
// RiffStream exists.
RiffFileStream::RiffFileStream(const std::string& file_name, uint16_t mode)
    : RiffStream(OpenRiffFile(file_name, mode)) {
}

}  // namespace tremolynx
