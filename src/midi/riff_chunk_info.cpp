/*
 * Packs chunk IDs into 32-bit codes and prepares the descriptor that a descent searches with.
 */
#include "midi/riff_chunk_info.h"

#include "platform/exception.h"

namespace tremolynx {

// "RIFF" gives 0x46464952; a shorter code leaves the upper bytes 0.
uint32_t StringToFourCC(std::string_view code) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4 && i < code.size(); ++i)
    value |= static_cast<uint32_t>(static_cast<uint8_t>(code[i])) << (8 * i);
  return value;
}

RiffChunkInfo::RiffChunkInfo(std::string_view chunk_id) {
  if (chunk_id.size() != 4 && !chunk_id.empty())
    throw Exception("RIFF Chunk ID must be four characters long");
  if (chunk_id == "LIST" || chunk_id == "RIFF") {
    // ckid stays 0, which RiffStream::FindChunk takes as a match for any type.
    chunk_info.fcc_type = StringToFourCC(chunk_id);
  } else if (!chunk_id.empty()) {
    chunk_info.ckid = StringToFourCC(chunk_id);
  }
}

}  // namespace tremolynx
