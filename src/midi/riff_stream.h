#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "midi/riff_chunk_info.h"
#include "platform/stream.h"

namespace tremolynx {

// A seekable byte stream over a RIFF file that can descend into its chunks: into a RIFF form,
// into a chunk within the chunk descended into last, and so on. It keeps the chunks descended
// into, outermost first. Reads are not limited to a chunk. There is no ascent and no chunk
// creation. Used by the one thread that reads the file.
class RiffStream : public Stream {
 public:
  // Descent flags.
  static constexpr uint32_t kFindChunk = 0x10;  // a chunk with ckid within the parent
  static constexpr uint32_t kFindRiff = 0x20;   // a RIFF chunk of the form type in ckid
  static constexpr uint32_t kFindList = 0x40;   // a LIST chunk of the list type in ckid

  // Reads the RIFF structure from file, which it owns.
  explicit RiffStream(std::unique_ptr<Stream> file);

  std::size_t Read(std::span<uint8_t> buffer) override;
  const uint8_t* ReadInPlace(std::size_t count) override;
  std::size_t Write(std::span<const uint8_t> buffer) override;
  // Origins other than kFromCurrent and kFromEnd seek from the beginning.
  int64_t Seek(int64_t offset, int origin) override;

  // Searches from the position for the chunk that chunkId and flags describe, within the chunk
  // descended into last (if any), and moves to its data: for a RIFF or LIST chunk just after
  // its type. An empty ID matches any chunk; without a find flag the chunk at the position is
  // entered. Raises Exception "Unable to descend into <chunkId>" when there is no such chunk,
  // and RiffChunkInfo's error for a bad ID; Chunks is then unchanged.
  void Descend(std::string_view chunk_id, uint32_t flags);

  const std::vector<RiffChunkInfo>& Chunks() const { return chunks_; }

 private:
  bool FindChunk(RiffChunkDescriptor& chunk, const RiffChunkDescriptor* parent, uint32_t flags);

  std::unique_ptr<Stream> file_;
  std::vector<RiffChunkInfo> chunks_;
};

}  // namespace tremolynx
