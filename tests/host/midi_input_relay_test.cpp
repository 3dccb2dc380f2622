#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "host/base/error_log.h"
#include "host/bridge/movie_bridge.h"
#include "host/input/input_relay.h"
#include "host/input/input_relay_queue.h"
#include "host/program/program.h"
#include "ports/midi_output_port.h"
#include "support/movie_client.h"
#include "support/program_fixture.h"
#include "support/qt_wait.h"
#include "support/test_files.h"

namespace tremolynx {
namespace {

using testing::ErrorLogLines;
using testing::WaitUntil;
using Variables = std::vector<std::pair<QString, QString>>;
using Sent = std::vector<platform::VirtualOutput::Bytes>;

Variables RelayVariables(int channel, int type, int data1, int data2) {
  return {{"midiInputEventChannel", QString::number(channel)},
          {"midiInputEventType", QString::number(type)},
          {"midiInputEventData1", QString::number(data1)},
          {"midiInputEventData2", QString::number(data2)},
          {"midiInputEventSent", "1"}};
}

Variables ControllerReport(int controller, int channel, int value) {
  return {{"controllerChangedValue", QString::number(value)},
          {"controllerChangedChannel", QString::number(channel)},
          {"controllerChanged", QString::number(controller)}};
}

Variables PitchBendReport(int channel, int value) {
  return {{"pitchBendChannel", QString::number(channel)},
          {"pitchBendChanged", QString::number(value)}};
}

void Append(Variables& to, const Variables& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Input is played into virtual input device 0; on the test's thread unless a test says otherwise,
// so the callback runs there and no report can come between the messages a test plays in a row.
// The movie is a real client of the bridge. The controller report stays out of the way of the
// relay's variables unless a test starts the program with it (StartWithReports).
class MidiInputRelayTest : public ProgramFixture {
 protected:
  static constexpr int kHourMs = 3600 * 1000;

  void SetUp() override {
    ProgramFixture::SetUp();
    Program::Options options;
    options.controller_report_ms = kHourMs;
    StartWindow(std::move(options));
  }

  // A new program whose report runs every `period_ms`.
  void StartWithReports(int period_ms) {
    movie_.reset();
    program_.reset();
    Program::Options options;
    options.controller_report_ms = period_ms;
    StartWindow(std::move(options));
  }

  // Lets the reports run for a while.
  static void LetTicksPass() {
    WaitUntil([] { return false; }, 100);
  }

  // Waits for exactly `expected` (and a moment for anything beyond it) and compares.
  void ExpectVariables(const Variables& expected) {
    ASSERT_TRUE(movie_->WaitForVariables(expected.size())) << movie_->variables.size();
    WaitUntil([] { return false; }, 50);
    EXPECT_EQ(movie_->variables, expected);
    movie_->variables.clear();
  }
};

TEST_F(MidiInputRelayTest, EachModeRelaysItsKindsOfMessage) {
  struct Case {
    const char* command;  // sets the mode before the message
    const char* args;
    uint8_t status, data1, data2;
    Variables expected;
  };
  const Case cases[] = {
      {"stopDirectMidiInput", "", 0x90, 60, 100, {}},
      {"startDirectMidiInput", "1", 0x93, 60, 100, RelayVariables(3, 0, 60, 100)},
      {"startDirectMidiInput", "1", 0x93, 60, 0, RelayVariables(3, 1, 0, 0)},
      {"startDirectMidiInput", "1", 0x85, 64, 70, RelayVariables(5, 1, 0, 0)},
      {"startDirectMidiInput", "1", 0xB2, 7, 10, {}},
      {"startDirectMidiInput", "1", 0xC5, 10, 3, {}},
      {"startDirectMidiInput", "1", 0xE1, 0x12, 0x40, {}},
      {"startDirectMidiInput", "2", 0x9F, 127, 127, RelayVariables(15, 0, 127, 127)},
      {"startDirectMidiInput", "2", 0x80, 64, 70, RelayVariables(0, 1, 0, 0)},
      {"startDirectMidiInput", "2", 0xB2, 7, 10, RelayVariables(2, 7, 7, 10)},
      {"startDirectMidiInput", "2", 0xC5, 10, 3, RelayVariables(5, 3, 10, 3)},
      {"startDirectMidiInput", "2", 0xE1, 0x12, 0x40, RelayVariables(1, 8, 0x12, 0x40)},
      {"startDirectMidiInput", "2", 0xD0, 50, 0, {}},   // channel pressure
      {"startDirectMidiInput", "2", 0xA0, 60, 50, {}},  // polyphonic pressure
      {"startDirectMidiInput", "2", 0xF2, 1, 2, {}},    // song position
      // Anything but "1" or "2" leaves the mode as it was: still 2 here.
      {"startDirectMidiInput", "3", 0xB0, 1, 2, RelayVariables(0, 7, 1, 2)},
      {"startDirectMidiInput", "", 0xB0, 1, 3, RelayVariables(0, 7, 1, 3)},
      {"startDirectMidiInput", " 1", 0xB0, 1, 4, RelayVariables(0, 7, 1, 4)},
      {"stopDirectMidiInput", "", 0x90, 60, 100, {}},
  };
  Variables expected;
  for (const Case& c : cases) {
    Run(c.command, c.args);
    ASSERT_TRUE(inputs_[0]->Send(c.status, c.data1, c.data2));
    Append(expected, c.expected);
  }
  // A last message, so that anything relayed that should not have been shows before it.
  Run("startDirectMidiInput", "1");
  ASSERT_TRUE(inputs_[1]->Send(0x90, 1, 1));
  Append(expected, RelayVariables(0, 0, 1, 1));
  ExpectVariables(expected);
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

TEST_F(MidiInputRelayTest, LoopBackEchoesEveryMessageUnchangedWhateverTheRelayMode) {
  struct Case {
    const char* args;
    bool on;
  };
  const Case cases[] = {{"1", true}, {"yes", false}, {"1", true}, {"", false}, {"01", false}};
  for (const Case& c : cases) {
    Run("directMidiInputLoopBack", c.args);
    outputs_[0]->Clear();
    ASSERT_TRUE(inputs_[0]->Send(0x92, 60, 100));
    ASSERT_TRUE(inputs_[0]->Send(0xD2, 40));
    ASSERT_TRUE(inputs_[1]->Send(0x82, 60, 0));
    EXPECT_EQ(outputs_[0]->Sent(),
              c.on ? (Sent{{0x92, 60, 100}, {0xD2, 40, 0}, {0x82, 60, 0}}) : Sent{})
        << c.args;
  }
  EXPECT_TRUE(movie_->variables.empty());
}

TEST_F(MidiInputRelayTest, TheReportSendsTheLatestValueOfEachControllerAndPitchBendOnce) {
  StartWithReports(Program::Options().controller_report_ms);
  LetTicksPass();  // nothing played: nothing reported, also in the first ticks
  EXPECT_TRUE(movie_->variables.empty());
  Run("startDirectMidiInput", "1");  // the mode does not matter to the report
  inputs_[0]->Send(0xB2, 7, 10);
  inputs_[0]->Send(0xB2, 7, 20);
  inputs_[0]->Send(0xB1, 10, 5);
  inputs_[0]->Send(0xB3, 10, 6);
  inputs_[0]->Send(0xB0, 1, 99);
  inputs_[0]->Send(0xE4, 0x11, 0x22);
  inputs_[0]->Send(0xE5, 0x33, 0x44);
  inputs_[0]->Send(0xD0, 50);  // pressure is not latched
  Variables expected;
  Append(expected, ControllerReport(1, 0, 99));
  Append(expected, ControllerReport(7, 2, 20));
  Append(expected, ControllerReport(10, 3, 6));
  Append(expected, PitchBendReport(5, 0x44));
  ExpectVariables(expected);

  LetTicksPass();  // reported once only
  EXPECT_TRUE(movie_->variables.empty());
  inputs_[0]->Send(0xB2, 7, 20);  // the same value again is a new change
  ExpectVariables(ControllerReport(7, 2, 20));
}

TEST_F(MidiInputRelayTest, TheReportRunsEveryThirtyMillisecondsFromTheStart) {
  EXPECT_EQ(Program::Options().controller_report_ms, 30);
  StartWithReports(Program::Options().controller_report_ms);
  inputs_[0]->Send(0xB1, 7, 10);  // nothing but the program's own timer reports it
  ExpectVariables(ControllerReport(7, 1, 10));
}

// The input callback writes while the user-interface thread reports: whatever was written last
// must be reported last, never swallowed by the clearing of an entry being reported.
TEST_F(MidiInputRelayTest, AValueWrittenDuringAReportIsNeverLost) {
  StartWithReports(0);  // as often as this thread gets to them, while the input goes on
  std::atomic<bool> done{false};
  std::thread player([&] {
    for (int round = 0; round < 20; ++round)
      for (uint8_t value = 0; value < 128; ++value) {
        inputs_[0]->Send(0xB0, 7, value);
        inputs_[0]->Send(0xE0, 0, value);
      }
    done = true;
  });
  while (!done) QCoreApplication::processEvents();
  player.join();
  ASSERT_TRUE(WaitUntil([&] {
    return movie_->variables.size() >= 5 && movie_->variables.back().first == "pitchBendChanged";
  }));
  // Settle: the last report's frames all arrive.
  WaitUntil([] { return false; }, 100);
  QString last_controller;
  QString last_pitch_bend;
  for (const auto& [name, value] : movie_->variables) {
    if (name == "controllerChangedValue") last_controller = value;
    if (name == "pitchBendChanged") last_pitch_bend = value;
  }
  EXPECT_EQ(last_controller, "127");
  EXPECT_EQ(last_pitch_bend, "127");
}

// 2 000 messages within a second from the callback thread, faster than the bridge sends frames.
TEST_F(MidiInputRelayTest, ABurstReachesTheMovieWholeAndInOrder) {
  constexpr int kMessages = 2000;
  Run("startDirectMidiInput", "2");
  auto message = [](int i) {
    return std::array<uint8_t, 3>{static_cast<uint8_t>(0x90 | (i % 16)),
                                  static_cast<uint8_t>((i / 16) % 128),
                                  static_cast<uint8_t>(1 + i % 127)};
  };
  std::thread player([&] {
    for (int i = 0; i < kMessages; ++i) {
      const auto m = message(i);
      inputs_[0]->Send(m[0], m[1], m[2]);
      std::this_thread::sleep_for(std::chrono::microseconds(400));
    }
  });
  const bool arrived = movie_->WaitForVariables(kMessages * 5, 60000);
  player.join();
  ASSERT_TRUE(arrived) << movie_->variables.size();
  Variables expected;
  for (int i = 0; i < kMessages; ++i) {
    const auto m = message(i);
    Append(expected, RelayVariables(m[0] & 0x0F, 0, m[1], m[2]));
  }
  EXPECT_EQ(movie_->variables, expected);
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

// The lamp hook runs on the user-interface thread, once for a burst that arrived while it waited
// there, and again for input after that: the input path never queues one hand-off per message.
TEST_F(MidiInputRelayTest, InputActivityReachesTheUserInterfaceThreadOncePerBurst) {
  int calls = 0;
  const Qt::HANDLE uiThread = QThread::currentThreadId();
  bool on_ui_thread = true;
  QObject::connect(&program_->Relay(), &InputRelay::InputActivity, &program_->Relay(), [&] {
    ++calls;
    on_ui_thread = on_ui_thread && QThread::currentThreadId() == uiThread;
  });
  std::thread player([&] {
    for (int i = 0; i < 2000; ++i) inputs_[0]->Send(0xB0, 7, static_cast<uint8_t>(i % 128));
  });
  player.join();
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(WaitUntil([&] { return calls == 1; }));
  WaitUntil([] { return false; }, 50);
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(inputs_[0]->Send(0x90, 60, 1));
  EXPECT_TRUE(WaitUntil([&] { return calls == 2; }));
  EXPECT_TRUE(on_ui_thread);
}

class InputRelayQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    ErrorLog::SetExecutablePath(folder_.filePath("tremolynx"));
  }
  static RelayedInput Message(int i) {
    return {static_cast<uint8_t>(i % 16), 0, static_cast<uint8_t>(i % 128),
            static_cast<uint8_t>(i / 128)};
  }
  QTemporaryDir folder_;
  QObject context_;
  std::vector<RelayedInput> delivered_;
};

TEST_F(InputRelayQueueTest, MoreThanOneBatchIsDeliveredInOrder) {
  InputRelayQueue queue(
      &context_, [&](const RelayedInput& m) { delivered_.push_back(m); }, 5000);
  constexpr int kCount = 3 * static_cast<int>(InputRelayQueue::kBatch) + 7;
  for (int i = 0; i < kCount; ++i) queue.Push(Message(i));
  EXPECT_TRUE(delivered_.empty());  // nothing is delivered inside Push
  ASSERT_TRUE(WaitUntil([&] { return delivered_.size() == kCount; }));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(delivered_[static_cast<size_t>(i)], Message(i)) << i;
  queue.Push(Message(1));
  ASSERT_TRUE(WaitUntil([&] { return delivered_.size() == kCount + 1; }));
}

// The user-interface thread is held up (here: no event loop runs) while the input floods.
TEST_F(InputRelayQueueTest, AFloodBeyondTheCapacityIsDroppedAndLoggedOnce) {
  InputRelayQueue queue(
      &context_, [&](const RelayedInput& m) { delivered_.push_back(m); }, 8);
  for (int i = 0; i < 11; ++i) queue.Push(Message(i));
  ASSERT_TRUE(WaitUntil([&] { return delivered_.size() == 8; }));
  for (int i = 0; i < 3; ++i) queue.Push(Message(100 + i));
  ASSERT_TRUE(WaitUntil([&] { return delivered_.size() == 11; }));
  std::vector<RelayedInput> expected;
  for (int i = 0; i < 8; ++i) expected.push_back(Message(i));
  for (int i = 0; i < 3; ++i) expected.push_back(Message(100 + i));
  EXPECT_EQ(delivered_, expected);
  EXPECT_EQ(ErrorLogLines(),
            QStringList{
                "MIDI input: 3 messages were not relayed to the movie (the relay queue was full)"});
}

TEST_F(InputRelayQueueTest, ADeliveryPendingForADestroyedQueueDoesNothing) {
  {
    InputRelayQueue queue(&context_, [&](const RelayedInput& m) { delivered_.push_back(m); });
    queue.Push(Message(1));
  }
  WaitUntil([] { return false; }, 50);
  EXPECT_TRUE(delivered_.empty());
}

}  // namespace
}  // namespace tremolynx
