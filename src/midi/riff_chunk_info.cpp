#include "midi/riff_chunk_info.h"

#include "platform/exception.h"

namespace tremolynx {

uint32_t StringToFourCC(std::string_view code) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4 && i < code.size(); ++i)
    value |= static_cast<uint32_t>(static_cast<uint8_t>(code[i])) << (8 * i);
  return value;
}

RiffChunkInfo::RiffChunkInfo(std::string_view chunkId) {
  if (chunkId.size() != 4 && !chunkId.empty())
    throw Exception("RIFF Chunk ID must be four characters long");
  if (chunkId == "LIST" || chunkId == "RIFF") {
    ChunkInfo.fccType = StringToFourCC(chunkId);
  } else if (!chunkId.empty()) {
    ChunkInfo.ckid = StringToFourCC(chunkId);
  }
}

}  // namespace tremolynx
