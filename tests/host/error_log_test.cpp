/*
 * Checks that an error log keeps one bounded, escaped line per message, moves a full file aside
 * and does not block on a FIFO. Two tests call the line formatter alone; the fixture's tests
 * append to a file in a temporary folder. The log's path and size limit are static, so each test
 * sets the first and puts back the second.
 */
#include "host/base/error_log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "support/test_fifo.h"
#include "support/test_files.h"

namespace tremolynx {
namespace {

using testing::ErrorLogLines;
using testing::ReadFile;
using testing::TestFifo;
using testing::WriteFile;

TEST(ErrorLogLine, EscapesWhatCouldBreakOrForgeALine) {
  // Doubling a backslash keeps a message that spells out \n apart from one with a real line break.
  // The explicit length 8 keeps the NUL, where the string would otherwise end at "nul".
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"two\nlines", "two\\nlines"},
      {"a\rb\tc", "a\\rb\\tc"},
      {"back\\slash", "back\\\\slash"},
      {"forged\\nline", "forged\\\\nline"},
      {"\\x41", "\\\\x41"},
      {std::string("nul\0here", 8), "nul\\x00here"},
      {"\x01\x1b[31m\x7f", "\\x01\\x1b[31m\\x7f"},
      {"'entière' ♪", "'entière' ♪"},
      {"", ""},
  };
  for (const auto& [message, line] : cases) EXPECT_EQ(ErrorLog::Line(message), line) << line;
}

TEST(ErrorLogLine, IsCutWithoutSplittingACharacterOrAnEscape) {
  const size_t max = ErrorLog::kMaxLineBytes;
  const std::string cut = "...";
  const std::string ascii = ErrorLog::Line(std::string(8 * 1024 * 1024, 'a'));
  EXPECT_EQ(ascii, std::string(max, 'a') + cut);

  // Two bytes per character, starting one byte off so that the limit falls inside one.
  std::string accented = "x";
  for (size_t i = 0; i < max; ++i) accented += "é";
  const std::string accents = ErrorLog::Line(accented);
  // One byte plus pairs gives odd lengths, so max - 1 is right only while kMaxLineBytes is even.
  EXPECT_EQ(accents.size(), max - 1 + cut.size());
  EXPECT_EQ(accents.substr(accents.size() - 5), "é...");

  const std::string breaks = ErrorLog::Line("x" + std::string(max, '\n'));
  EXPECT_EQ(breaks.size(), max - 1 + cut.size());
  EXPECT_EQ(breaks.substr(breaks.size() - 5), "\\n...");
}

class ErrorLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ErrorLog::SetExecutablePath(folder_.filePath("tremolynx")); }
  void TearDown() override { ErrorLog::SetMaxFileBytes(ErrorLog::kDefaultMaxFileBytes); }

  QTemporaryDir folder_;
};

TEST_F(ErrorLogTest, EachMessageTakesOneBoundedLine) {
  for (int i = 0; i < 10; ++i) ErrorLog::Append("huge\n" + std::string(8 * 1024 * 1024, 'z'));
  ErrorLog::Append("two\nlines");
  const QStringList lines = ErrorLogLines();
  ASSERT_EQ(lines.size(), 11);
  EXPECT_EQ(lines.last(), "two\\nlines");
  // The 4 is the three dots of a cut line and its line feed.
  EXPECT_LE(QFileInfo(ErrorLog::Path()).size(), 11 * qint64(ErrorLog::kMaxLineBytes + 4));
}

TEST_F(ErrorLogTest, AFullLogMovesAsideAndANewOneStarts) {
  ErrorLog::SetMaxFileBytes(20);
  const QString backup = ErrorLog::Path() + ".1";
  ASSERT_TRUE(WriteFile(backup, "an older backup\n"));
  // The first four lines take 4 + 4 + 6 + 5 = 19 bytes; "five" would make 24, so it starts a new
  // file.
  for (const char* message : {"one", "two", "three", "four", "five", "six", "seven"})
    ErrorLog::Append(message);
  // Each log holds as many whole lines as fit in 20 bytes; the older backup is gone.
  EXPECT_EQ(ReadFile(backup), "one\ntwo\nthree\nfour\n");
  EXPECT_EQ(ReadFile(ErrorLog::Path()), "five\nsix\nseven\n");
  EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files).size(), 2);
}

TEST_F(ErrorLogTest, AFifoInPlaceOfTheLogDoesNotBlock) {
  QTemporaryDir state;
  const QByteArray saved_state = qgetenv("XDG_STATE_HOME");
  // With a FIFO at the usual path the line goes to the state folder, here a temporary one.
  qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
  {
    TestFifo fifo(ErrorLog::Path());
    ASSERT_TRUE(fifo.Created());
    ErrorLog::Append("still logged");
    EXPECT_FALSE(fifo.Rescued());
  }
  qputenv("XDG_STATE_HOME", saved_state);
  EXPECT_EQ(ReadFile(state.filePath("Tremolynx/tremolynx.log")), "still logged\n");
}

}  // namespace
}  // namespace tremolynx
