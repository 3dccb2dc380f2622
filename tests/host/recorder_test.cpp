// A recording stops where its text could no longer travel back to be played or saved.
#include "host/input/recorder.h"

#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "host/base/error_log.h"
#include "host/bridge/movie_bridge.h"
#include "support/program_fixture.h"
#include "support/qt_wait.h"

namespace tremolynx {
namespace {

using testing::ErrorLogLines;
using testing::WaitUntil;

class RecorderTest : public ProgramFixture {};

TEST_F(RecorderTest, ARecordingStopsAtItsBoundWithOneLineInTheLog) {
  uint32_t now = 100;
  Recorder recorder([&] { return now; }, 3);
  recorder.Start();
  for (uint8_t note = 60; note < 65; ++note) {
    now += 10;
    recorder.Add(0, 0, note, 100);
  }
  EXPECT_EQ(recorder.Stop(),
            "00000000A003C6400000000"
            "000000014003D6400000000"
            "00000001E003E6400000000");
  EXPECT_EQ(ErrorLogLines(),
            QStringList{"Recording stopped at 3 items: a longer sequence could not be sent back "
                        "to be played or saved"});
  // A new recording starts afresh.
  recorder.Start();
  recorder.Add(0, 0, 70, 100);
  EXPECT_EQ(recorder.Stop().size(), 23);
  EXPECT_EQ(ErrorLogLines().size(), 1);
}

// The longest recording the program keeps is a text the program takes back in one frame.
TEST_F(RecorderTest, TheLongestRecordingTravelsBackToBePlayed) {
  StartWindow({});
  // Items due in 49 days: loaded and waiting, none sounds.
  const std::string item = "0FFFFFFF0003C6400000000";
  std::string text;
  text.reserve(item.size() * static_cast<size_t>(Recorder::kMaxItems));
  for (int32_t i = 0; i < Recorder::kMaxItems; ++i) text += item;
  // With the longest title a user would give it, as "saveSequence" carries one.
  ASSERT_LE(text.size() + 1024 + 40, static_cast<size_t>(MovieBridge::kMaxFrameBytes));
  movie_->Send("playSequence", QString::fromStdString(text));
  movie_->Send("stopSequence");
  ASSERT_TRUE(movie_->WaitForVariables(1, 60000));
  EXPECT_EQ(movie_->variables.front(), (std::pair<QString, QString>{"sequenceEnd", "1"}));
  EXPECT_TRUE(movie_->Connected());
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

}  // namespace
}  // namespace tremolynx
