/*
 * Tests entering the chunks of RIFF data held in memory, then opening and creating RIFF files on
 * disk. Byte helpers compose the chunks, and a descent adds the chunk it enters to the stream's
 * list, with the position left at the chunk's first data byte. Later descents start from that
 * state, so the order of calls within a test matters. Refusals are compared by their message text.
 */
#include "midi/riff_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "midi/riff_file_stream.h"
#include "midi_bytes.h"
#include "platform/custom_memory_stream.h"
#include "platform/file_stream.h"

namespace tremolynx {
namespace {

using test::Bytes;
using test::Cat;
using test::RiffChunk;
using test::Text;

// The bytes must outlive the stream.
std::unique_ptr<RiffStream> Over(const Bytes& bytes) {
  return std::make_unique<RiffStream>(std::make_unique<CustomMemoryStream>(bytes));
}

// Only Exception and its subclasses become text; another type escapes and fails the test. The
// fixed text for a normal return makes a missing exception show up as a mismatch.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST(RiffChunkInfo, IdIsFourCharactersOrEmpty) {
  EXPECT_EQ(RiffChunkInfo("data").chunk_info.ckid, 0x61746164u);  // 'd' in the lowest byte
  EXPECT_EQ(RiffChunkInfo("data").chunk_info.fcc_type, 0u);
  EXPECT_EQ(RiffChunkInfo("LIST").chunk_info.fcc_type, StringToFourCC("LIST"));
  EXPECT_EQ(RiffChunkInfo("RIFF").chunk_info.ckid, 0u);
  const RiffChunkDescriptor empty = RiffChunkInfo("").chunk_info;
  // The bitwise OR is zero only when all five fields are.
  EXPECT_EQ(empty.ckid | empty.cksize | empty.fcc_type | empty.dw_data_offset | empty.dw_flags, 0u);
  for (const char* id : {"abc", "abcde"})
    EXPECT_EQ(ErrorOf([&] { RiffChunkInfo info(id); }),
              "RIFF Chunk ID must be four characters long");
}

TEST(RiffStream, DescendsIntoTheFormAndThenIntoAChunkWithinIt) {
  // An odd-sized chunk with its pad byte, then the chunk looked for.
  const Bytes file = Cat({RiffChunk("RIFF", Cat({Text("RMID"), RiffChunk("junk", Text("abc")),
                                                 RiffChunk("data", Text("MThd..."))})),
                          RiffChunk("late", Text("xy"))});
  auto riff = Over(file);
  riff->Descend("RMID", RiffStream::kFindRiff);
  // The search has to step over "junk" with its pad byte; without counting that byte, the next
  // header would be read one byte early.
  riff->Descend("data", RiffStream::kFindChunk);
  ASSERT_EQ(riff->Chunks().size(), 2u);
  const RiffChunkDescriptor& form = riff->Chunks()[0].chunk_info;
  EXPECT_EQ(form.ckid, StringToFourCC("RIFF"));
  EXPECT_EQ(form.fcc_type, StringToFourCC("RMID"));
  EXPECT_EQ(form.dw_data_offset, 8u);
  // Form type 4, "junk" 8 + 3 + 1 pad, "data" 8 + 7 + 1 pad: 32 bytes, without the outer 8-byte
  // header.
  EXPECT_EQ(form.cksize, 4u + 12u + 16u);
  const RiffChunkDescriptor& data = riff->Chunks()[1].chunk_info;
  EXPECT_EQ(data.ckid, StringToFourCC("data"));
  EXPECT_EQ(data.cksize, 7u);
  // Outer header and form type 12, "junk" 12, own header 8: the data starts at byte 32.
  EXPECT_EQ(data.dw_data_offset, 12u + 12u + 8u);
  EXPECT_EQ(riff->Position(), 32);
  Bytes head(4);
  riff->ReadBuffer(head);
  EXPECT_EQ(head, Text("MThd"));

  // A chunk outside the one entered last is not found; a failed descent keeps the chunks.
  EXPECT_EQ(ErrorOf([&] { riff->Descend("late", RiffStream::kFindChunk); }),
            "Unable to descend into late");
  EXPECT_EQ(riff->Chunks().size(), 2u);
  EXPECT_EQ(ErrorOf([&] { riff->Descend("dat", RiffStream::kFindChunk); }),
            "RIFF Chunk ID must be four characters long");
}

TEST(RiffStream, EmptyIdEntersTheNextChunk) {
  const Bytes file = Cat({RiffChunk("abcd", Text("12")), RiffChunk("efgh", Text("34"))});
  auto riff = Over(file);
  riff->Descend("", RiffStream::kFindChunk);
  EXPECT_EQ(riff->Chunks()[0].chunk_info.ckid, StringToFourCC("abcd"));
  EXPECT_EQ(riff->Position(), 8);

  auto second = Over(file);
  // The first chunk takes 8 + 2 bytes, so the second header starts at 10.
  second->SetPosition(10);
  second->Descend("", 0);  // no find flag: the chunk at the position
  EXPECT_EQ(second->Chunks()[0].chunk_info.ckid, StringToFourCC("efgh"));
}

TEST(RiffStream, SeekCountsUnknownOriginsFromTheStart) {
  const Bytes file(100, 0);
  auto riff = Over(file);
  riff->SetPosition(40);
  // The result is 10, not 50, although the position was 40.
  EXPECT_EQ(riff->Seek(10, 7), 10);
  EXPECT_EQ(riff->Seek(5, Stream::kFromCurrent), 15);
  EXPECT_EQ(riff->Seek(-20, Stream::kFromEnd), 80);
  EXPECT_EQ(riff->Seek(-1, Stream::kFromBeginning), -1);
  EXPECT_EQ(riff->Size(), 100);
}

TEST(RiffFileStream, NamesTheFileItCannotOpenOrCreate) {
  test::TempDir dir;
  const std::string missing = (dir.path / "missing.rmi").string();
  // The type needs its own check, since ErrorOf accepts any Exception.
  EXPECT_THROW(RiffFileStream(missing, FileStream::kOpenRead), FileOpenError);
  EXPECT_EQ(ErrorOf([&] { RiffFileStream(missing, FileStream::kOpenRead); }),
            "Unable to open " + missing);
  // The folder "none" does not exist, so no file can be created in it.
  const std::string uncreatable = (dir.path / "none" / "x.rmi").string();
  EXPECT_EQ(ErrorOf([&] { RiffFileStream(uncreatable, FileStream::kCreate); }),
            "Unable to create " + uncreatable);

  const std::string created = (dir.path / "new.rmi").string();
  RiffFileStream stream(created, FileStream::kCreate);
  stream.WriteBuffer(Text("RIFF"));
  EXPECT_EQ(stream.Size(), 4);
}

}  // namespace
}  // namespace tremolynx
