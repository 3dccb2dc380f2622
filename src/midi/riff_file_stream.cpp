#include "midi/riff_file_stream.h"

#include <memory>

#include "platform/file_stream.h"

namespace tremolynx {
namespace {

std::unique_ptr<Stream> OpenRiffFile(const std::string& fileName, uint16_t mode) {
  try {
    return std::make_unique<FileStream>(fileName, mode);
  } catch (const FileCreateError&) {
    throw FileCreateError("Unable to create " + fileName);
  } catch (const FileOpenError&) {
    throw FileOpenError(RiffFileStream::OpenErrorText(fileName));
  }
}

}  // namespace

std::string RiffFileStream::OpenErrorText(const std::string& fileName) {
  return "Unable to open " + fileName;
}

RiffFileStream::RiffFileStream(const std::string& fileName, uint16_t mode)
    : RiffStream(OpenRiffFile(fileName, mode)) {
}

}  // namespace tremolynx
