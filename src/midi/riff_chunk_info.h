#pragma once

#include <cstdint>
#include <string_view>

namespace tremolynx {

// A chunk as the RIFF reader describes it: before a descent what to look for, after it the
// chunk found. Four-character codes hold their first character in the lowest byte.
struct RiffChunkDescriptor {
  uint32_t ckid = 0;
  uint32_t cksize = 0;
  uint32_t fcc_type = 0;
  // Where the chunk's data starts; for a RIFF or LIST chunk that is its form or list type.
  uint32_t dw_data_offset = 0;
  uint32_t dw_flags = 0;
};

// The four characters of code as four bytes, the first in the lowest byte, case unchanged.
uint32_t StringToFourCC(std::string_view code);

// One chunk of a RiffStream's descent, made from a chunk ID: "RIFF" and "LIST" name a form or
// list type, any other four characters a chunk ID, and the empty ID nothing in particular.
// Used by the one thread that reads the file.
class RiffChunkInfo {
 public:
  // Raises Exception "RIFF Chunk ID must be four characters long" for any other length.
  explicit RiffChunkInfo(std::string_view chunk_id);

  RiffChunkDescriptor chunk_info;
};

}  // namespace tremolynx
