// The real program against a page that sends the largest frames the bridge takes (16 MiB): a
// frame holds up the page's next command for a moment only, the program's own work never ends it,
// and a refused frame costs it no more memory than a small multiple of the frame.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include "host/web_midi/web_midi_text.h"
#include "support/program_process.h"
#include "support/qt_wait.h"

namespace tremolynx {
namespace {

using testing::MovieClient;
using testing::WaitUntil;

constexpr qsizetype kMaxFrameBytes = 16 * 1024 * 1024;
// How soon the page's next command is answered: within a second, or five where the program was
// built with AddressSanitizer, which slows its own code several times over.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kAnswerMs = 5000;
#else
constexpr qint64 kAnswerMs = 1000;
#endif
// What a frame holds besides its argument text: {"fscommand":"midiSend","args":"..."}.
constexpr qsizetype kFrameRoom = 64;

// The arguments of a midiSend frame of the largest size: `head`, then as many `unit`s as fit.
QString FullFrameArgs(const QString& head, const QString& unit) {
  return head + unit.repeated((kMaxFrameBytes - kFrameRoom - head.size()) / unit.size());
}

// A field of /proc/<pid>/status, in KiB; -1 when it cannot be read.
qint64 StatusKib(qint64 pid, const char* field) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  const QRegularExpression line(QStringLiteral("^%1:\\s+(\\d+) kB$").arg(field),
                                QRegularExpression::MultilineOption);
  const QRegularExpressionMatch match = line.match(QString::fromLatin1(status.readAll()));
  return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

class PageFramesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(process_.Installed());
    ASSERT_TRUE(process_.Start());
    movie_ = &process_.Movie();
    movie_->Send("midiAccess", "0");
    ASSERT_GE(ClockAnswerMs(), 0);
  }

  // Sends `args` as a midiSend frame and returns once the frame has left this process, so that
  // what follows measures the program, not this side's writing.
  void SendWhole(const QString& args) {
    movie_->Send("midiSend", args);
    WaitUntil([&] { return movie_->Socket().bytesToWrite() == 0; }, 60000);
  }

  // Sends midiClock and waits for its answer: how long it took, or -1 when it never came.
  qint64 ClockAnswerMs(int timeout_ms = 60000) {
    const QString tag = QString::number(++clock_tag_);
    QElapsedTimer answer;
    answer.start();
    movie_->Send("midiClock", tag);
    const bool answered = WaitUntil(
        [&] {
          for (const auto& [name, value] : movie_->variables)
            if (name == "midiClock" && value.startsWith(tag + ",")) return true;
          return false;
        },
        timeout_ms);
    movie_->variables.clear();
    return answered ? answer.elapsed() : -1;
  }

  QStringList LogLines() {
    QFile log(process_.LogPath());
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
  }

  testing::ProgramProcess process_{TREMOLYNX_EXECUTABLE, TREMOLYNX_MOVIE};
  MovieClient* movie_ = nullptr;
  int clock_tag_ = 0;
};

// 2.8 million note-ons due now in one frame are refused past the bound; the most one send may
// carry (65 536) goes out on the scheduler's thread. Either way the page's next command is answered
// within a second (kAnswerMs), and the program is still there 30 s later, the page talking to it
// as usual.
TEST_F(PageFramesEndToEnd, TheLargestFrameDueNowHoldsUpTheNextCommandForAMomentOnly) {
  SendWhole(FullFrameArgs("o0,0,", "903C40"));
  const qint64 after_largest_frame_ms = ClockAnswerMs();
  RecordProperty("after_largest_frame_ms", static_cast<int>(after_largest_frame_ms));
  EXPECT_LT(after_largest_frame_ms, kAnswerMs);
  SendWhole("o0,0," + QString("903C40").repeated(65536));
  const qint64 after_largest_send_ms = ClockAnswerMs();
  RecordProperty("after_largest_send_ms", static_cast<int>(after_largest_send_ms));
  EXPECT_LT(after_largest_send_ms, kAnswerMs);
  EXPECT_EQ(LogLines(), QStringList{"midiSend: more than 65536 messages in one send"});

  QElapsedTimer alive;
  alive.start();
  while (alive.elapsed() < 30000) {
    WaitUntil([] { return false; }, 3000);
    ASSERT_EQ(process_.Program().state(), QProcess::Running)
        << "the program ended after " << alive.elapsed() << " ms";
    ASSERT_GE(ClockAnswerMs(), 0);
  }
  movie_->Send("Quit");
  ASSERT_TRUE(process_.WaitForEnd(20000));
  EXPECT_EQ(process_.Program().exitCode(), 0);
}

// A frame of 8 million one-byte messages due in an hour is refused as soon as the one too many
// begins: the program's peak memory grows by a small multiple of the frame, not by the size of
// the messages it would have made of it.
TEST_F(PageFramesEndToEnd, ARefusedFrameCostsASmallMultipleOfItsSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory aside, so the peak is not the program's own";
#endif
  const qint64 pid = process_.Program().processId();
  const qint64 before_kib = StatusKib(pid, "VmHWM");
  ASSERT_GT(before_kib, 0);
  const QString later = QString::number(ProgramTimeNow() + 3600ull * 1000 * 1000);
  SendWhole(FullFrameArgs("o0," + later + ",", "F8"));
  ASSERT_GE(ClockAnswerMs(), 0);
  const qint64 grown_kib = StatusKib(pid, "VmHWM") - before_kib;
  RecordProperty("peak_growth_kib", static_cast<int>(grown_kib));
  EXPECT_LT(grown_kib, 8 * kMaxFrameBytes / 1024)
      << "the peak grew by " << grown_kib / 1024 << " MiB for a frame of 16 MiB";
  EXPECT_EQ(LogLines(), QStringList{"midiSend: more than 65536 messages in one send"});
}

}  // namespace
}  // namespace tremolynx
