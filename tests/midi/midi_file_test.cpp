#include "midi/midi_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "midi_bytes.h"
#include "platform/custom_memory_stream.h"
#include "platform/file_stream.h"

namespace tremolynx {
namespace {

using test::Block;
using test::Bytes;
using test::Cat;
using test::Header;
using test::Text;
using test::Track;

const Bytes kEndOfTrack = {0, 0xFF, 0x2F, 0};

void Load(MidiFile& data, const Bytes& file) {
  CustomMemoryStream stream(file);
  data.LoadFromStream(stream);
}

TEST(File, NewFileIsFourteenBytesAndAddedTracksAreInitialized) {
  MidiFile data;
  EXPECT_FALSE(data.Active());
  data.SetActive(true);
  EXPECT_TRUE(data.Active());
  EXPECT_EQ(test::Saved(data), (Cat({Text("MThd"), {0, 0, 0, 6, 0, 1, 0, 0, 0, 0xB4}})));

  EXPECT_FALSE(data.AddTrack(0));
  EXPECT_EQ(test::Saved(data),
            Cat({Header(1, 1), Track({0, 0xFF, 0x21, 0, 0, 0xFF, 0x03, 0, 0, 0xFF, 0x2F, 0})}));
}

TEST(File, AddTrackAppendsAndAddsTrackZeroFirstWhenEmpty) {
  struct Case {
    int existing;
    int32_t number;
    bool result;
    int32_t tracks;
  };
  const Case cases[] = {{0, 0, false, 1}, {0, 3, true, 2}, {2, 3, false, 3}, {0, -1, false, 1}};
  for (const Case& c : cases) {
    MidiFile data;
    data.NewFile();
    for (int i = 0; i < c.existing; ++i) data.AddTrack(i);
    EXPECT_EQ(data.AddTrack(c.number), c.result) << c.number;
    EXPECT_EQ(data.TrackCount(), c.tracks);
    EXPECT_EQ(data.HeaderTrackCount(), c.tracks);
    EXPECT_EQ(data.Tracks(c.tracks), nullptr);
  }
}

TEST(File, PpqnIsTheUnsignedDivisionWord) {
  MidiFile data;
  Load(data, Cat({Header(0, 0, 0xE728)}));
  EXPECT_EQ(data.PPQN(), 59176);
  data.SetPPQN(0x12345);
  EXPECT_EQ(data.PPQN(), 0x2345);
}

TEST(File, WriterUsesRunningStatusOnlyBetweenChannelMessages) {
  MidiFile data;
  data.NewFile();
  data.AddTrack(0);
  MidiTrackStream& track = *data.Tracks(0);
  track.InsertEvent(0, EventData(0x91, 60, 100), 0);
  track.InsertEvent(0, EventData(0x91, 62, 100), 0);
  track.InsertMetaEvent(10, 0x51, Bytes{0x07, 0xA1, 0x20});
  track.InsertEvent(10, EventData(0x91, 64, 100), 0);
  track.InsertEvent(200, EventData(0xC1, 5, 0), 0);  // one data byte
  track.InsertEvent(200, EventData(0xF8, 0, 0), 0);  // a bare status
  track.InsertEvent(200, EventData(0x91, 0x48, 0x80), 0);
  track.InsertEvent(200, EventData(0x91, 0xC8, 0x00), 0);  // would read as a status
  EXPECT_EQ(test::Saved(data),
            Cat({Header(1, 1), Track({0,    0xFF, 0x21, 0,    0,    0xFF, 0x03, 0,  //
                                      0,    0x91, 60,   100,  0,    62,   100,   // one status byte
                                      10,   0xFF, 0x51, 3,    0x07, 0xA1, 0x20,  //
                                      0,    0x91, 64,   100,   // repeated after meta
                                      0x81, 0x3E, 0xC1, 5,     // delta 190
                                      0,    0xF8,              //
                                      0,    0x91, 0x48, 0x80,  // kept as is
                                      0,    0x91, 0xC8, 0,     //
                                      0,    0xFF, 0x2F, 0})}));
}

TEST(File, ReaderFollowsRunningStatusAndSysexContinuations) {
  MidiFile data;
  Load(data, Cat({Header(0, 1, 96), Track({0x00, 0x92, 60,   100,              // note-on, channel 2
                                           0x00, 0xFF, 0x01, 0x02, 'h',  'i',  // a text meta event
                                           0x83, 0x60, 62,   90,  // delta 480, running status
                                           0x00, 0xC2, 7,         // program change: one data byte
                                           0x00, 0xC3, 9,         // a later program change
                                           0x00, 0xF0, 0x02, 0x7E, 0x01,  // sysex, continued
                                           0x00, 0xF7, 0x02, 0x02, 0xF7,  // ... and ended
                                           0x00, 0xFE,                    // a bare system status
                                           0x00, 0xF7, 0x00,              // empty packet: continued
                                           0x00, 0xF7, 0x01, 0xF7})}));   // ... and ended
  ASSERT_TRUE(data.Active());
  ASSERT_EQ(data.TrackCount(), 1);
  const MidiTrackStream& track = *data.Tracks(0);
  EXPECT_EQ(track.Patch(), 7);
  EXPECT_EQ(track.Channel(), 2);
  EXPECT_EQ(track.Bank(), 0);
  ASSERT_EQ(track.EventCount(), 11);
  const TrackEvent& run_on = *track.EventAt(2);
  EXPECT_EQ(run_on.tick, 480);
  EXPECT_EQ(run_on.event.ShortMessage(), EventData(0x92, 62, 90).ShortMessage());
  EXPECT_EQ(run_on.data_length, 0);
  EXPECT_EQ(Block(*track.EventAt(1)), (Bytes{0x01, 'h', 'i'}));
  EXPECT_EQ(track.EventAt(3)->event.data2, 0);
  EXPECT_EQ(Block(*track.EventAt(5)), (Bytes{0x7E, 0x01}));
  EXPECT_EQ(track.EventAt(6)->event.status, 0xF7);
  EXPECT_EQ(track.EventAt(7)->event.status, 0xFE);
  EXPECT_EQ(track.EventAt(8)->data_length, 0);
  EXPECT_EQ(Block(*track.EventAt(9)), Bytes{0xF7});
  EXPECT_EQ(Block(*track.EventAt(10)), Bytes{0x2F});
}

TEST(File, MissingEndOfTrackIsAppendedAtTheLastTick) {
  MidiFile data;
  Load(data, Cat({Header(1, 2), Track({}), Track({0x81, 0x00, 0x90, 60, 1}),
                  Track({0, 0xFF, 0x2F, 0})}));  // beyond the announced count: not read
  ASSERT_EQ(data.TrackCount(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    const MidiTrackStream& track = *data.Tracks(i);
    const TrackEvent& last = *track.EventAt(track.EventCount() - 1);
    EXPECT_EQ(last.tick, i == 0 ? 0 : 128);
    EXPECT_EQ(last.event.status, 0xFF);
    EXPECT_EQ(Block(last), Bytes{0x2F});
  }
  EXPECT_EQ(data.Tracks(0)->EventCount(), 1);

  Load(data, Header(1, 0));
  EXPECT_TRUE(data.Active());
  EXPECT_EQ(data.TrackCount(), 0);
}

TEST(File, ExtraHeaderBytesAreKeptAndWrittenBack) {
  const Bytes file = Cat({Text("MThd"),
                          {0, 0, 0, 10, 0, 0, 0, 1, 0, 96, 1, 2, 3, 4},
                          Track({0, 0x90, 60, 100, 0, 0xFF, 0x2F, 0})});
  MidiFile data;
  Load(data, file);
  EXPECT_EQ(data.Format(), 0);
  EXPECT_EQ(Bytes(data.ExtraHeader().begin(), data.ExtraHeader().end()), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(test::Saved(data), file);
}

// Events of a track: `count` note events each 0x0FFFFFFF ticks (the longest delta) after the
// one before, then one after `last` more ticks.
Bytes TrackOfLongDeltas(int count, uint8_t last) {
  Bytes events = {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 100};
  for (int i = 1; i < count; ++i) events.insert(events.end(), {0xFF, 0xFF, 0xFF, 0x7F, 60, 0});
  events.insert(events.end(), {last, 0xFF, 0x2F, 0});
  return events;
}

struct Refusal {
  const char* why;
  Bytes file;
  std::string message;
};

TEST(File, RefusesMalformedFilesWithTheirMessageAndKeepsNothing) {
  const Bytes note = {0, 0x90, 60, 100};
  const Refusal cases[] = {
      {"id case", Cat({Text("Mthd"), {0, 0, 0, 6, 0, 1, 0, 0, 0, 96}}), "Invalid MIDI file ID"},
      {"header length 5", Cat({Text("MThd"), {0, 0, 0, 5, 0, 1, 0, 0, 0, 96}}),
       "Invalid MIDI header size"},
      {"negative header length", Cat({Text("MThd"), {0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 0, 0, 0, 96}}),
       "Invalid MIDI header size"},
      {"fewer tracks than announced", Cat({Header(1, 2), Track(kEndOfTrack)}),
       "Invalid track start ID"},
      {"other chunk between tracks",
       Cat({Header(1, 2), Track(kEndOfTrack), Text("XFIH"), test::BigEndian32(0),
            Track(kEndOfTrack)}),
       "Invalid track start ID"},
      {"data byte first", Cat({Header(0, 1), Track({0, 60, 100})}), "Error in Running Status"},
      {"sysex then note", Cat({Header(0, 1), Track(Cat({{0, 0xF0, 1, 0x7E}, note}))}),
       "Error in Sysex"},
      {"continuation then note",
       Cat({Header(0, 1), Track(Cat({{0, 0xF0, 1, 0x7E, 0, 0xF7, 1, 0x01}, note}))}),
       "Error in Sysex"},
      {"empty packet then note", Cat({Header(0, 1), Track(Cat({{0, 0xF7, 0}, note}))}),
       "Error in Sysex"},
      {"chunk ends in sysex", Cat({Header(0, 1), Track({0, 0xF0, 1, 0x7E})}), "Error in Sysex"},
      // The chunk ends inside an event; the bytes behind it belong to the next chunk.
      {"data byte past chunk", Cat({Header(0, 2), Track({0, 0x90, 60}), Track(kEndOfTrack)}),
       "Track event runs past the end of its chunk"},
      {"delta past chunk", Cat({Header(0, 1), Track({0x81}), Bytes{0x00, 0x90, 1, 1}}),
       "Track event runs past the end of its chunk"},
      {"block past chunk", Cat({Header(0, 1), Track({0, 0xFF, 0x01, 5, 'a'}), Bytes(8, 'b')}),
       "Track event runs past the end of its chunk"},
      {"length past chunk", Cat({Header(0, 1), Track({0, 0xF0, 0x83}), Bytes{0x00}}),
       "Track event runs past the end of its chunk"},
      {"sysex of 65536 bytes",
       Cat({Header(0, 1), Track(Cat({{0, 0xF0, 0x84, 0x80, 0x00}, Bytes(65536, 0xF7)}))}),
       "Sysex or meta event too long"},
      {"meta of 65535 bytes",
       Cat({Header(0, 1), Track(Cat({{0, 0xFF, 0x01, 0x83, 0xFF, 0x7F}, Bytes(65535, 'x')}))}),
       "Sysex or meta event too long"},
      // Four bytes of a variable-length quantity are the most; the crafted file had a
      // delta of 0x80000001 before its tempo event.
      {"five-byte delta",
       Cat({Header(0, 1), Track({0x88, 0x80, 0x80, 0x80, 0x01, 0xFF, 0x51, 3, 7, 0xA1, 0x20})}),
       "Variable-length quantity longer than four bytes"},
      {"five-byte zero delta", Cat({Header(0, 1), Track({0x80, 0x80, 0x80, 0x80, 0, 0xFE})}),
       "Variable-length quantity longer than four bytes"},
      {"five-byte block length",
       Cat({Header(0, 1), Track({0, 0xFF, 0x01, 0x80, 0x80, 0x80, 0x80, 0})}),
       "Variable-length quantity longer than four bytes"},
      {"tick beyond 2^31 - 1", Cat({Header(0, 1), Track(TrackOfLongDeltas(9, 0))}),
       "Track longer than 2147483647 ticks"},
      {"ends in header", Cat({Text("MThd"), {0, 0, 0, 6, 0, 1}}), "Stream read error"},
      {"ends in chunk", Cat({Header(0, 1), Text("MTrk"), test::BigEndian32(100), note}),
       "Stream read error"},
      {"huge chunk length", Cat({Header(0, 1), Text("MTrk"), test::BigEndian32(0xFFFFFFF0)}),
       "Stream read error"},
      {"huge header length", Cat({Text("MThd"), {0x7F, 0xFF, 0xFF, 0xFF, 0, 1, 0, 0, 0, 96}}),
       "Stream read error"},
  };
  for (const Refusal& c : cases) {
    MidiFile data;
    data.AddTrack(0);
    try {
      Load(data, c.file);
      ADD_FAILURE() << c.why << ": no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.what(), c.message) << c.why;
    }
    EXPECT_FALSE(data.Active()) << c.why;
    EXPECT_EQ(data.TrackCount(), 0) << c.why;
    EXPECT_TRUE(data.ExtraHeader().empty()) << c.why;
  }
}

TEST(File, TicksUpToTheLargestSigned32BitValueAreReadAndWritten) {
  const Bytes file = Cat({Header(0, 1), Track(TrackOfLongDeltas(8, 7))});
  MidiFile data;
  Load(data, file);
  const MidiTrackStream& track = *data.Tracks(0);
  EXPECT_EQ(track.EventAt(track.EventCount() - 1)->tick, 0x7FFFFFFF);
  EXPECT_EQ(test::Saved(data), file);
}

TEST(File, WriterRefusesTicksThatNoFourByteDeltaTimeReaches) {
  for (const int32_t tick : {-1, 0x10000000}) {
    MidiTrackStream track(kMaxTrackEvents);
    track.InitTrack();
    track.InsertEvent(tick, EventData(0x90, 60, 100), 0);
    try {
      test::Saved(track);
      ADD_FAILURE() << tick << ": no exception";
    } catch (const MidiTrackStreamError& e) {
      EXPECT_STREQ(e.what(), "Event tick cannot be written as a delta time") << tick;
    }
  }
}

TEST(File, ExceptionClassesFollowTheComponent) {
  MidiFile data;
  EXPECT_THROW(Load(data, Text("MThx")), MidiFileError);
  EXPECT_THROW(Load(data, Cat({Header(0, 1), Track({0, 1})})), MidiTrackStreamError);
  EXPECT_THROW(Load(data, Text("MT")), ReadError);
}

TEST(File, LongestBlocksThatFitAreRead) {
  MidiFile data;
  Load(data, Cat({Header(0, 1), Track(Cat({{0, 0xF0, 0x83, 0xFF, 0x7F},
                                           Bytes(65535, 0xF7),
                                           {0, 0xFF, 0x01, 0x83, 0xFF, 0x7E},
                                           Bytes(65534, 'x')}))}));
  ASSERT_EQ(data.TrackCount(), 1);
  EXPECT_EQ(data.Tracks(0)->EventAt(0)->data_length, 65535);
  EXPECT_EQ(data.Tracks(0)->EventAt(1)->data_length, 65535);
}

// A track of count events in total once its end of track is there.
Bytes TrackOfEvents(int32_t count, bool with_end_of_track) {
  Bytes events = {0, 0x90, 60, 100};
  for (int32_t notes = 1; notes < count - 1; ++notes) events.insert(events.end(), {0, 60, 0});
  if (with_end_of_track) events.insert(events.end(), kEndOfTrack.begin(), kEndOfTrack.end());
  return Track(events);
}

TEST(File, TrackCapacityCountsTheAppendedEndOfTrack) {
  for (bool with_end : {true, false}) {
    MidiFile data;
    Load(data, Cat({Header(0, 1), TrackOfEvents(kMaxTrackEvents, with_end)}));
    EXPECT_EQ(data.Tracks(0)->EventCount(), kMaxTrackEvents);
    try {
      Load(data, Cat({Header(0, 1), TrackOfEvents(kMaxTrackEvents + 1, with_end)}));
      ADD_FAILURE() << "no exception";
    } catch (const VirtualMemoryError& e) {
      EXPECT_STREQ(e.what(), "Size exceeds capacity");
    }
    EXPECT_EQ(data.TrackCount(), 0);
  }
}

TEST(File, RiffFilesAreFoundByTheirExtensionInAnyCase) {
  const Bytes midi = Cat({Header(0, 1), Track({0, 0x90, 60, 100, 0, 0xFF, 0x2F, 0})});
  const Bytes riff = test::RiffChunk(
      "RIFF",
      Cat({Text("RMID"), test::RiffChunk("LIST", Text("INFOabc")), test::RiffChunk("data", midi)}));
  test::TempDir dir;
  for (const std::string name : {"v1.2/song.rmi", "a.b/Song.RiFF"}) {
    MidiFile data;
    const std::string path = dir.Write(name, riff);
    data.SetFileName(path);
    data.SetActive(true);
    ASSERT_EQ(data.TrackCount(), 1) << name;
    EXPECT_EQ(data.Tracks(0)->EventAt(0)->event.data1, 60);
    EXPECT_EQ(data.FileName(), path.substr(0, path.rfind('.')) + ".MID");
  }

  // The same bytes under another extension are no standard MIDI file; a RIFF file whose
  // form holds no MIDI data is refused by the descent.
  MidiFile data;
  data.SetFileName(dir.Write("song.rmi.mid", riff));
  EXPECT_THROW(data.SetActive(true), MidiFileError);
  const std::pair<Bytes, const char*> refused[] = {
      {test::RiffChunk("RIFF", Cat({Text("RMID"), test::RiffChunk("junk", midi)})),
       "Unable to descend into data"},
      {test::RiffChunk("RIFF", Cat({Text("WAVE"), test::RiffChunk("data", midi)})),
       "Unable to descend into RMID"},
      {midi, "Unable to descend into RMID"},
  };
  for (const auto& [bytes, message] : refused) {
    const std::string path = dir.Write("bad.rmi", bytes);
    data.SetFileName(path);
    try {
      data.LoadFromFile();
      ADD_FAILURE() << message << ": no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), message);
    }
    EXPECT_FALSE(data.Active());
    EXPECT_EQ(data.FileName(), path);
  }
}

TEST(File, ActiveReadsTheFileOnlyWhenSwitchedOn) {
  test::TempDir dir;
  const std::string first = dir.Write("first.mid", Cat({Header(1, 1), Track(kEndOfTrack)}));
  const std::string second = dir.Write("second.mid", Cat({Header(1, 0)}));
  MidiFile data;
  data.SetFileName(first);
  data.SetActive(true);
  EXPECT_EQ(data.TrackCount(), 1);
  data.SetFileName(second);
  data.SetActive(true);  // already active: reads nothing
  EXPECT_EQ(data.TrackCount(), 1);
  data.SetActive(false);
  EXPECT_EQ(data.TrackCount(), 0);
  EXPECT_EQ(data.FileName(), second);
  data.SetActive(true);
  EXPECT_TRUE(data.Active());
  EXPECT_EQ(data.TrackCount(), 0);

  data.SetActive(false);
  for (const std::string& unreadable : {(dir.path / "missing.mid").string(), dir.path.string()}) {
    data.SetFileName(unreadable);
    EXPECT_THROW(data.SetActive(true), FileOpenError) << unreadable;
    EXPECT_FALSE(data.Active());
  }
}

TEST(File, PathsThatAreNoRegularFilesAreRefusedWithoutWaitingOnThem) {
  test::TempDir dir;
  const std::string fifo = (dir.path / "pipe.mid").string();
  const std::string riff_fifo = (dir.path / "pipe.rmi").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(riff_fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {fifo, "Cannot open file \"" + fifo + "\". Not a regular file"},
      {riff_fifo, "Unable to open " + riff_fifo},
      {"/dev/zero", "Cannot open file \"/dev/zero\". Not a regular file"},
      {"/dev/null", "Cannot open file \"/dev/null\". Not a regular file"},
  };
  for (const auto& [path, message] : cases) {
    // On a thread, so that an open that waits for a writer fails the test instead of hanging it:
    // a writer opened here then releases the reader.
    std::promise<std::string> outcome;
    std::thread reader([&, path = path] {
      MidiFile data;
      data.SetFileName(path);
      try {
        data.SetActive(true);
        outcome.set_value("no exception");
      } catch (const FileOpenError& e) {
        outcome.set_value(e.what());
      } catch (const Exception& e) {
        outcome.set_value(std::string("another exception: ") + e.what());
      }
    });
    std::future<std::string> result = outcome.get_future();
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << path << ": the read waits on the path";
      ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
    }
    reader.join();
    EXPECT_EQ(result.get(), message);
  }
}

TEST(File, FilesBeyondTheDownloadLimitAreRefusedBeforeTheyAreRead) {
  test::TempDir dir;
  // Sparse files that hold a header and a track chunk declaring 4 GiB: the old reader took
  // the file's size in memory before it found the chunk cut short.
  const Bytes start =
      Cat({Header(0, 1), Text("MTrk"), test::BigEndian32(0xFFFFFFF0), {0, 0x90, 60, 100}});
  const std::string limit = dir.Write("limit.mid", start);
  const std::string beyond = dir.Write("beyond.mid", start);
  std::filesystem::resize_file(limit, MidiFile::kMaxFileBytes);
  std::filesystem::resize_file(beyond, MidiFile::kMaxFileBytes + 1);

  MidiFile data;
  data.SetFileName(beyond);
  try {
    data.SetActive(true);
    ADD_FAILURE() << "no exception";
  } catch (const MidiFileError& e) {
    EXPECT_EQ(e.what(), "MIDI file too large: \"" + beyond +
                            "\" holds 67108865 bytes, the limit is " + "67108864");
  }
  EXPECT_FALSE(data.Active());
  // A file at the limit is read, and refused for what it holds.
  data.SetFileName(limit);
  EXPECT_THROW(data.SetActive(true), ReadError);
}

TEST(File, SaveToFileReplacesTheFileWithAStandardMidiFile) {
  test::TempDir dir;
  const std::string path = dir.Write("out.rmi", Bytes(100, 0xAA));
  MidiFile data;
  data.NewFile();
  data.AddTrack(0);
  data.SetFileName(path);
  data.SaveToFile();
  EXPECT_EQ(test::TempDir::Read(path), test::Saved(data));

  data.SetFileName((dir.path / "no-such-folder" / "out.mid").string());
  EXPECT_THROW(data.SaveToFile(), FileCreateError);
}

}  // namespace
}  // namespace tremolynx
