/*
 * Passes byte operations on to the owned file and finds chunks by walking their headers. Descend
 * turns an ID into a descriptor, FindChunk searches for it and leaves the file at the chunk's
 * data, and Descend then records the chunk so that it bounds the next descent. The search starts
 * at the current file position and only moves forward, so reads and seeks between descents affect
 * what is found.
 */
#include "midi/riff_stream.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "platform/exception.h"

namespace tremolynx {
namespace {

uint32_t LittleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

const uint32_t kRiffId = StringToFourCC("RIFF");
const uint32_t kListId = StringToFourCC("LIST");

}  // namespace

RiffStream::RiffStream(std::unique_ptr<Stream> file) : file_(std::move(file)) {
}

std::size_t RiffStream::Read(std::span<uint8_t> buffer) {
  return file_->Read(buffer);
}

const uint8_t* RiffStream::ReadInPlace(std::size_t count) {
  return file_->ReadInPlace(count);
}

std::size_t RiffStream::Write(std::span<const uint8_t> buffer) {
  return file_->Write(buffer);
}

int64_t RiffStream::Seek(int64_t offset, int origin) {
  if (origin != kFromCurrent && origin != kFromEnd) origin = kFromBeginning;
  return file_->Seek(offset, origin);
}

void RiffStream::Descend(std::string_view chunk_id, uint32_t flags) {
  RiffChunkInfo info(chunk_id);
  // Points into chunks_, so it must not be used after the push_back below, which may move the
  // elements.
  const RiffChunkDescriptor* parent = chunks_.empty() ? nullptr : &chunks_.back().chunk_info;
  // A failed search does not restore the file position.
  if (!FindChunk(info.chunk_info, parent, flags))
    throw Exception("Unable to descend into " + std::string(chunk_id));
  chunks_.push_back(info);
}

bool RiffStream::FindChunk(RiffChunkDescriptor& chunk, const RiffChunkDescriptor* parent,
                           uint32_t flags) {
  // Chunk offsets and sizes are 32-bit; 64-bit arithmetic keeps their sums from wrapping.
  constexpr int64_t kLimit = std::numeric_limits<uint32_t>::max();
  // The size counts from dw_data_offset, which for a form is its type: a form with data at 8 and
  // size 100 ends at 108.
  const int64_t end =
      parent == nullptr
          ? kLimit
          : std::min<int64_t>(kLimit, int64_t{parent->dw_data_offset} + parent->cksize);
  int64_t position = file_->Seek(0, kFromCurrent);
  const uint32_t wanted = chunk.ckid;
  // A whole 8-byte header must fit before end. Chunks that do not match are skipped with all they
  // contain, never entered: from a chunk at 12 with size 5 the walk goes on at 12 + 8 + 5 + 1 =
  // 26.
  while (position >= 0 && position + 8 <= end) {
    std::array<uint8_t, 12> header{};
    if (file_->Seek(position, kFromBeginning) != position ||
        file_->Read(std::span(header).first(8)) != 8)
      return false;
    const uint32_t id = LittleEndian32(header.data());
    const uint32_t size = LittleEndian32(header.data() + 4);
    const bool is_form = id == kRiffId || id == kListId;
    uint32_t type = 0;
    if (is_form) {
      if (file_->Read(std::span(header).subspan(8)) != 4) return false;
      type = LittleEndian32(header.data() + 8);
    }

    // Stays true when no find flag is given, so the first chunk is taken.
    bool found = true;
    if (flags & kFindRiff) {
      found = id == kRiffId && (wanted == 0 || type == wanted);
    } else if (flags & kFindList) {
      found = id == kListId && (wanted == 0 || type == wanted);
    } else if (flags & kFindChunk) {
      found = wanted == 0 || id == wanted;
    }
    if (found) {
      chunk.ckid = id;
      chunk.cksize = size;
      chunk.fcc_type = type;
      // Fits in 32 bits because the loop condition keeps position + 8 within kLimit.
      chunk.dw_data_offset = static_cast<uint32_t>(position + 8);
      chunk.dw_flags = 0;
      return file_->Seek(position + 8 + (is_form ? 4 : 0), kFromBeginning) >= 0;
    }
    // Chunks start on even offsets: an odd size is followed by a pad byte.
    position += 8 + int64_t{size} + (size & 1);
  }
  return false;
}

}  // namespace tremolynx
