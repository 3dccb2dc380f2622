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

TRiffStream::TRiffStream(std::unique_ptr<TStream> file) : FFile(std::move(file)) {
}

std::size_t TRiffStream::Read(std::span<uint8_t> buffer) {
  return FFile->Read(buffer);
}

const uint8_t* TRiffStream::ReadInPlace(std::size_t count) {
  return FFile->ReadInPlace(count);
}

std::size_t TRiffStream::Write(std::span<const uint8_t> buffer) {
  return FFile->Write(buffer);
}

int64_t TRiffStream::Seek(int64_t offset, int origin) {
  if (origin != kFromCurrent && origin != kFromEnd) origin = kFromBeginning;
  return FFile->Seek(offset, origin);
}

void TRiffStream::Descend(std::string_view chunkId, uint32_t flags) {
  TRiffChunkInfo info(chunkId);
  const TRiffChunkDescriptor* parent = FChunks.empty() ? nullptr : &FChunks.back().ChunkInfo;
  if (!FindChunk(info.ChunkInfo, parent, flags))
    throw Exception("Unable to descend into " + std::string(chunkId));
  FChunks.push_back(info);
}

bool TRiffStream::FindChunk(TRiffChunkDescriptor& chunk, const TRiffChunkDescriptor* parent,
                            uint32_t flags) {
  // Chunk offsets and sizes are 32-bit; 64-bit arithmetic keeps their sums from wrapping.
  constexpr int64_t kLimit = std::numeric_limits<uint32_t>::max();
  const int64_t end =
      parent == nullptr ? kLimit
                        : std::min<int64_t>(kLimit, int64_t{parent->dwDataOffset} + parent->cksize);
  int64_t position = FFile->Seek(0, kFromCurrent);
  const uint32_t wanted = chunk.ckid;
  while (position >= 0 && position + 8 <= end) {
    std::array<uint8_t, 12> header{};
    if (FFile->Seek(position, kFromBeginning) != position ||
        FFile->Read(std::span(header).first(8)) != 8)
      return false;
    const uint32_t id = LittleEndian32(header.data());
    const uint32_t size = LittleEndian32(header.data() + 4);
    const bool isForm = id == kRiffId || id == kListId;
    uint32_t type = 0;
    if (isForm) {
      if (FFile->Read(std::span(header).subspan(8)) != 4) return false;
      type = LittleEndian32(header.data() + 8);
    }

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
      chunk.fccType = type;
      chunk.dwDataOffset = static_cast<uint32_t>(position + 8);
      chunk.dwFlags = 0;
      return FFile->Seek(position + 8 + (isForm ? 4 : 0), kFromBeginning) >= 0;
    }
    // Chunks start on even offsets: an odd size is followed by a pad byte.
    position += 8 + int64_t{size} + (size & 1);
  }
  return false;
}

}  // namespace tremolynx
