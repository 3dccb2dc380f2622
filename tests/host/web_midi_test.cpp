// Web MIDI through the program: a page reaches the devices as whole messages at times of its
// choosing, and hears the inputs it opened, over the real bridge and the virtual MIDI driver.
#include "host/web_midi/web_midi.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <chrono>
#include <memory>
#include <vector>

#include "host/program/program.h"
#include "host/web_midi/device_watch.h"
#include "host/web_midi/web_midi_scheduler.h"
#include "host/web_midi/web_midi_text.h"
#include "platform/exception.h"
#include "ports/midi_output_port.h"
#include "support/movie_client.h"
#include "support/program_fixture.h"
#include "support/qt_wait.h"
#include "support/test_files.h"

namespace tremolynx {
namespace {

using testing::ErrorLogLines;
using testing::MovieClient;
using testing::WaitUntil;
using Sent = std::vector<platform::VirtualOutput::Bytes>;
using Long = std::vector<std::vector<uint8_t>>;

constexpr uint64_t kMs = 1000;

QString Number(uint64_t value) {
  return QString::number(value);
}

uint64_t Microseconds(std::chrono::steady_clock::time_point time) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count());
}

Long LongSent(const platform::VirtualOutput& output) {
  Long sent;
  for (const auto& message : output.LongMessages()) sent.push_back(message.data);
  return sent;
}

// The virtual devices of the fixture, and one more output whose name JSON has to escape.
class WebMidiTest : public ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    outputs_.push_back(driver_->AddOutput("say \"hi\" \\ back"));
    Program::Options options;
    options.device_watch_ms = 100;  // devices plugged in are seen soon
    StartWindow(std::move(options));
  }

  // A command of `client`: the page's own, or relayed for `site`.
  static void Send(MovieClient& client, const QString& command, const QString& args,
                   const QString& site = {}) {
    if (site.isEmpty())
      client.Send(command, args);
    else
      client.SendFrom(site, command, args);
  }

  using ProgramFixture::Sync;

  // midiAccess, and the device list it answers.
  static QString Access(MovieClient& client, const QString& sysex, const QString& site = {}) {
    Send(client, "midiAccess", sysex, site);
    const Variables answers = Sync(client, site);
    EXPECT_EQ(answers.size(), 1u);
    if (answers.size() != 1 || answers[0].first != "midiDevices") return {};
    return answers[0].second;
  }
  QString Access(const QString& sysex) { return Access(*movie_, sysex); }

  void Send(const QString& command, const QString& args) { Send(*movie_, command, args); }
  Variables Sync() { return Sync(*movie_); }

  size_t Pending() { return program_->WebMidiAccess().PendingCount(); }

  struct Refused {
    const char* command;
    QString args;
    QString log;
  };
  // Each command is refused with its line in the log; nothing reaches a device or the page.
  void ExpectRefused(const std::vector<Refused>& cases) {
    QStringList expected = ErrorLogLines();
    for (const Refused& c : cases) {
      Send(c.command, c.args);
      expected.push_back(c.log);
    }
    EXPECT_TRUE(Sync().empty());
    EXPECT_EQ(ErrorLogLines(), expected);
    for (const auto& output : outputs_) {
      EXPECT_EQ(output->MessageCount(), 0u) << output->Name();
      EXPECT_EQ(output->LongMessageCount(), 0u) << output->Name();
    }
    EXPECT_EQ(Pending(), 0u);
  }
};

TEST_F(WebMidiTest, AccessAnswersTheDeviceListAndWhetherSysexIsEnabled) {
  const QString devices =
      R"("outputs":[{"id":"o0","name":"out 0","manufacturer":"","version":""},)"
      R"({"id":"o1","name":"out 1","manufacturer":"","version":""},)"
      R"({"id":"o2","name":"out 2","manufacturer":"","version":""},)"
      R"({"id":"o3","name":"say \"hi\" \\ back","manufacturer":"","version":""}],)"
      R"("inputs":[{"id":"i0","name":"in 0","manufacturer":"","version":""},)"
      R"({"id":"i1","name":"in 1","manufacturer":"","version":""}]})";
  struct Case {
    const char* sysex;
    const char* enabled;
  };
  for (const Case& c : {Case{"0", "false"}, Case{"1", "true"}, Case{"0", "false"}})
    EXPECT_EQ(Access(c.sysex), QStringLiteral("{\"sysex\":") + c.enabled + "," + devices)
        << c.sysex;
}

TEST_F(WebMidiTest, AClockAnswerEchoesThePagesTimeWithTheProgramTime) {
  const uint64_t before = ProgramTimeNow();
  Send("midiClock", "1234.5");
  ASSERT_TRUE(movie_->WaitForVariables(1));
  const uint64_t after = ProgramTimeNow();
  ASSERT_EQ(movie_->variables[0].first, "midiClock");
  const QStringList fields = movie_->variables[0].second.split(',');
  ASSERT_EQ(fields.size(), 2);
  EXPECT_EQ(fields[0], "1234.5");
  const uint64_t time = fields[1].toULongLong();
  EXPECT_GE(time, before);
  EXPECT_LE(time, after);
}

TEST_F(WebMidiTest, MessagesDueNowReachTheirDeviceWhole) {
  Access("1");
  struct Case {
    QString args;
    size_t output;
    Sent sent;
    Long sent_long;
  };
  const Case cases[] = {
      {"o0,0,903C64", 0, {{0x90, 0x3C, 0x64}}, {}},
      // Either letter case, several messages, one of two bytes.
      {"o1,0,b0077fC005", 1, {{0xB0, 7, 127}, {0xC0, 5, 0}}, {}},
      {"o0,1,803C00", 0, {{0x80, 0x3C, 0}}, {}},  // a time already past is now
      {"o2,0,F07E7F0901F7F8F20102",
       2,
       {},
       {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {0xF8}, {0xF2, 1, 2}}},
      {"o3,0,903E64F0F7E00040", 3, {{0x90, 0x3E, 0x64}, {0xE0, 0, 0x40}}, {{0xF0, 0xF7}}},
  };
  for (const Case& c : cases) {
    for (const auto& output : outputs_) output->Clear();
    Send("midiSend", c.args);
    EXPECT_TRUE(Sync().empty());
    // They go out on the scheduler's thread, not the command's.
    WaitUntil([&] {
      return outputs_[c.output]->MessageCount() == c.sent.size() &&
             outputs_[c.output]->LongMessageCount() == c.sent_long.size();
    });
    EXPECT_EQ(outputs_[c.output]->Sent(), c.sent) << c.args.toStdString();
    EXPECT_EQ(LongSent(*outputs_[c.output]), c.sent_long) << c.args.toStdString();
  }
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

TEST_F(WebMidiTest, MalformedCommandsAreRefusedAndLogged) {
  const QString bad_integer = "' n'est pas une valeur entière correcte";
  ExpectRefused({
      {"midiSend", "o0,0,903C64", "midiSend: the page has no MIDI access (midiAccess comes first)"},
      {"midiOpenInput", "i0",
       "midiOpenInput: the page has no MIDI access (midiAccess comes first)"},
  });
  Access("0");
  ExpectRefused({
      {"midiAccess", "2", "midiAccess: '2' is neither 0 nor 1"},
      {"midiAccess", "", "midiAccess: '' is neither 0 nor 1"},
      {"midiClock", "1,2", "midiClock: the page's time '1,2' holds a comma"},
      {"midiSend", "o4,0,903C64", "midiSend: 'o4' is no output"},
      {"midiSend", "i0,0,903C64", "midiSend: 'i0' is no output"},
      {"midiSend", "o01,0,903C64", "midiSend: 'o01' is no output"},
      {"midiSend", "o-0,0,903C64", "midiSend: 'o-0' is no output"},
      {"midiSend", "o+1,0,903C64", "midiSend: 'o+1' is no output"},
      {"midiSend", "", "midiSend: '' is no output"},
      {"midiSend", "o0,,903C64", "'" + bad_integer},
      {"midiSend", "o0,-1,903C64", "'-1" + bad_integer},
      {"midiSend", "o0,+5,903C64", "'+5" + bad_integer},
      {"midiSend", "o0,18446744073709551616,903C64", "'18446744073709551616" + bad_integer},
      {"midiSend", "o0,0", "midiSend: no bytes to send"},
      {"midiSend", "o0,0,", "midiSend: no bytes to send"},
      {"midiSend", "o0,0,903C6", "midiSend: odd number of hex digits (5)"},
      {"midiSend", "o0,0,903G64", "midiSend: 'G' at 3 is not a hex digit"},
      {"midiSend", "o0,0,90,3C,64", "midiSend: ',' at 2 is not a hex digit"},
      {"midiSend", "o0,0,3C64",
       "midiSend: byte 0 (0x3C) is a data byte where a status byte must be"},
      {"midiSend", "o0,0,903C643E64",  // running status
       "midiSend: byte 3 (0x3E) is a data byte where a status byte must be"},
      {"midiSend", "o0,0,F4", "midiSend: byte 0 (0xF4) is no MIDI status"},
      {"midiSend", "o0,0,F5", "midiSend: byte 0 (0xF5) is no MIDI status"},
      {"midiSend", "o0,0,FD", "midiSend: byte 0 (0xFD) is no MIDI status"},
      {"midiSend", "o0,0,F7",
       "midiSend: byte 0 (0xF7) ends a system-exclusive message that never began"},
      {"midiSend", "o0,0,F07E01",
       "midiSend: the system-exclusive message at byte 0 has no end (0xF7)"},
      {"midiSend", "o0,0,F07E90F7",
       "midiSend: byte 2 (0x90) is a status byte inside a system-exclusive message"},
      {"midiSend", "o0,0,903C", "midiSend: the message at byte 0 (0x90) needs 2 data bytes"},
      // A whole message before a bad one is not sent either.
      {"midiSend", "o0,0,903C64C0", "midiSend: the message at byte 3 (0xC0) needs 1 data byte"},
      {"midiSend", "o0,0,903C64F0",
       "midiSend: the system-exclusive message at byte 3 has no end (0xF7)"},
      {"midiSend", "o0,0,F07EF7",
       "midiSend: system-exclusive messages are not enabled for this page"},
      {"midiSend", "o0,99999999999,903C64F07EF7",
       "midiSend: system-exclusive messages are not enabled for this page"},
      // One send carries no more than may wait at once, whenever it is due.
      {"midiSend", "o0,0," + QString("F8").repeated(WebMidiScheduler::kMaxPending + 1),
       "midiSend: more than 65536 messages in one send"},
      {"midiClear", "o9", "midiClear: 'o9' is no output"},
      {"midiOpenInput", "i2", "midiOpenInput: 'i2' is no input"},
      {"midiOpenInput", "o0", "midiOpenInput: 'o0' is no input"},
      {"midiCloseInput", "i-1", "midiCloseInput: 'i-1' is no input"},
      {"midiOpenInput", "i-0", "midiOpenInput: 'i-0' is no input"},
  });
}

// Messages wait for their time and go out in time order, those of one time in the order they
// were sent; midiClear drops what waits for its output alone.
TEST_F(WebMidiTest, ScheduledMessagesGoOutAtTheirTimeAndClearDropsThem) {
  Access("0");
  const uint64_t now = ProgramTimeNow();
  const uint64_t early = now + 150 * kMs;
  const uint64_t late = now + 300 * kMs;
  Send("midiSend", "o0," + Number(late) + ",903C64");
  Send("midiSend", "o0," + Number(early) + ",903D64F8");
  Send("midiSend", "o0," + Number(late) + ",803C00");
  Send("midiSend", "o1," + Number(early) + ",903C64");
  Send("midiClear", "o1");
  EXPECT_TRUE(Sync().empty());

  ASSERT_TRUE(WaitUntil([&] { return outputs_[0]->MessageCount() == 3; }));
  const auto messages = outputs_[0]->Messages();
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x90, 0x3D, 0x64}, {0x90, 0x3C, 0x64}, {0x80, 0x3C, 0}}));
  EXPECT_GE(Microseconds(messages[0].time), early);
  EXPECT_GE(Microseconds(messages[1].time), late);
  EXPECT_GE(Microseconds(messages[2].time), late);
  ASSERT_EQ(LongSent(*outputs_[0]), (Long{{0xF8}}));
  EXPECT_GE(Microseconds(outputs_[0]->LongMessages()[0].time), early);
  EXPECT_GE(Microseconds(outputs_[0]->LongMessages()[0].time), Microseconds(messages[0].time));
  EXPECT_EQ(outputs_[1]->MessageCount(), 0u);
  EXPECT_EQ(Pending(), 0u);
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

// At most 65 536 messages wait; past that a send is refused whole and logged once, until a send
// is taken again.
TEST_F(WebMidiTest, TheWaitingMessagesAreBounded) {
  Access("0");
  const QString later = Number(ProgramTimeNow() + 3600 * 1000 * kMs);
  const QString full = "o0," + later + "," + QString("F8").repeated(WebMidiScheduler::kMaxPending);
  const QString log =
      "midiSend: 65536 messages or 67108864 bytes are waiting to be sent; further scheduled "
      "messages are refused until some have gone out";
  Send("midiSend", full);
  Sync();
  EXPECT_EQ(Pending(), WebMidiScheduler::kMaxPending);
  Send("midiSend", "o0," + later + ",F8");
  Send("midiSend", "o1," + later + ",903C64");
  Sync();
  EXPECT_EQ(Pending(), WebMidiScheduler::kMaxPending);
  EXPECT_EQ(ErrorLogLines(), QStringList{log});

  Send("midiClear", "o0");
  Send("midiSend", "o1," + later + ",903C64");
  Sync();
  EXPECT_EQ(Pending(), 1u);
  Send("midiSend", full);  // one too many: refused whole, and logged again
  Sync();
  EXPECT_EQ(Pending(), 1u);
  EXPECT_EQ(ErrorLogLines(), (QStringList{log, log}));
  EXPECT_EQ(outputs_[0]->LongMessageCount(), 0u);
}

// An opened input relays every whole message with the program time of its arrival, system
// exclusive only while it is enabled; a closed one, or one never opened, nothing.
TEST_F(WebMidiTest, OpenedInputsRelayWholeMessagesWithTheirArrivalTime) {
  Access("1");
  Send("midiOpenInput", "i0");
  Send("midiOpenInput", "i0");  // twice is once
  EXPECT_TRUE(Sync().empty());

  const uint64_t before = ProgramTimeNow();
  ASSERT_TRUE(inputs_[0]->Send(0x90, 60, 100));
  const std::vector<uint8_t> sysex = {0xF0, 0x7E, 0x01, 0xF7};
  ASSERT_TRUE(inputs_[0]->SendSysex(sysex));
  ASSERT_TRUE(inputs_[0]->Send(0xF8));
  ASSERT_TRUE(inputs_[0]->Send(0xC5, 3));
  ASSERT_TRUE(inputs_[1]->Send(0x90, 1, 1));  // never opened
  const uint64_t after = ProgramTimeNow();
  ASSERT_TRUE(movie_->WaitForVariables(4));
  const Variables relayed = Sync();
  const QStringList expected = {"903C64", "F07E01F7", "F8", "C503"};
  ASSERT_EQ(relayed.size(), expected.size());
  uint64_t previous = before;
  for (size_t i = 0; i < relayed.size(); ++i) {
    EXPECT_EQ(relayed[i].first, "midiMessage");
    const QStringList fields = relayed[i].second.split(',');
    ASSERT_EQ(fields.size(), 3) << relayed[i].second.toStdString();
    EXPECT_EQ(fields[0], "i0");
    EXPECT_EQ(fields[2], expected[i]);
    const uint64_t time = fields[1].toULongLong();
    EXPECT_GE(time, previous);
    EXPECT_LE(time, after);
    previous = time;
  }

  Access("0");  // system exclusive no longer relayed
  Send("midiOpenInput", "i1");
  Send("midiCloseInput", "i0");
  Sync();
  ASSERT_TRUE(inputs_[0]->Send(0x90, 61, 100));
  inputs_[1]->SendSysex(sysex);
  ASSERT_TRUE(inputs_[1]->Send(0x91, 62, 100));
  ASSERT_TRUE(movie_->WaitForVariables(1));
  WaitUntil([] { return false; }, 100);
  ASSERT_EQ(movie_->variables.size(), 1u);
  EXPECT_TRUE(movie_->variables[0].second.startsWith("i1,"));
  EXPECT_TRUE(movie_->variables[0].second.endsWith(",913E64"));
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

// Devices plugged in or pulled out while a page has access: it hears the new list, where a device
// keeps its id, a gone one is left out, and one that is back has its id again. An opened input
// that went is closed, so that the page opens it anew once it is back.
TEST_F(WebMidiTest, APageHearsOfDevicesPluggedInAndPulledOut) {
  Access("0");
  Send("midiOpenInput", "i1");
  Send("midiSend", "o1,0,903C64");
  EXPECT_TRUE(Sync().empty());
  ASSERT_TRUE(WaitUntil([&] { return outputs_[1]->MessageCount() == 1; }));
  const auto next_list = [&] {
    EXPECT_TRUE(WaitUntil([&] { return !movie_->variables.empty(); }, 10000));
    if (movie_->variables.empty()) return QString();
    const auto [name, value] = movie_->variables.front();
    movie_->variables.erase(movie_->variables.begin());
    EXPECT_EQ(name, "midiDevices");
    return value;
  };

  auto plugged = driver_->AddOutput("plugged in");
  QString list = next_list();
  EXPECT_TRUE(list.contains(R"({"id":"o4","name":"plugged in")")) << list.toStdString();

  driver_->RemoveOutput(outputs_[1]);
  driver_->RemoveInput(inputs_[1]);
  list = next_list();
  EXPECT_FALSE(list.contains(R"("id":"o1")")) << list.toStdString();
  EXPECT_FALSE(list.contains(R"("id":"i1")")) << list.toStdString();
  EXPECT_TRUE(list.contains(R"({"id":"o2","name":"out 2")")) << list.toStdString();
  EXPECT_TRUE(list.contains(R"({"id":"o4","name":"plugged in")")) << list.toStdString();
  Send("midiSend", "o4,0,903C64");  // the new device plays
  EXPECT_TRUE(Sync().empty());
  ASSERT_TRUE(WaitUntil([&] { return plugged->MessageCount() == 1; }));
  EXPECT_EQ(plugged->Sent(), (Sent{{0x90, 0x3C, 0x64}}));

  auto back = driver_->AddInput("in 1");
  list = next_list();
  EXPECT_TRUE(list.contains(R"({"id":"i1","name":"in 1")")) << list.toStdString();
  inputs_[1]->Send(0x90, 1, 1);          // pulled out: the page no longer hears it
  EXPECT_FALSE(back->Send(0x90, 2, 2));  // back, but closed until the page opens it anew
  Send("midiOpenInput", "i1");
  EXPECT_TRUE(Sync().empty());
  ASSERT_TRUE(back->Send(0x90, 3, 3));
  ASSERT_TRUE(movie_->WaitForVariables(1));
  EXPECT_TRUE(movie_->variables[0].second.startsWith("i1,"));
  EXPECT_TRUE(movie_->variables[0].second.endsWith(",900303"));
  movie_->variables.clear();

  auto out_1_back = driver_->AddOutput("out 1");
  list = next_list();
  EXPECT_TRUE(list.contains(R"({"id":"o1","name":"out 1")")) << list.toStdString();
  const Sent to_the_one_that_went = outputs_[1]->Sent();
  Send("midiSend", "o1,0,913D64");  // reaches the device that is back, not the one that went
  EXPECT_TRUE(Sync().empty());
  ASSERT_TRUE(WaitUntil([&] { return !out_1_back->Sent().empty(); }));
  EXPECT_EQ(out_1_back->Sent().back(), (platform::VirtualOutput::Bytes{0x91, 0x3D, 0x64}));
  EXPECT_EQ(outputs_[1]->Sent(), to_the_one_that_went);
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

// A million note-ons of one key, the most the scheduler takes at a time, sixteen times over: the
// page that takes the program next is answered at once, as releasing them takes the few note-offs
// a port counts at most, not a million.
TEST_F(WebMidiTest, TheNextPageIsAnsweredAtOnceAfterAMillionNoteOns) {
  Access("0");
  const QString notes = "o0,0," + QString("903C40").repeated(WebMidiScheduler::kMaxPending);
  for (int frame = 0; frame < 16; ++frame) {
    Send("midiSend", notes);
    Sync();
    // Counted as sent, not as no longer waiting: the last message leaves the queue a moment
    // before it reaches the device.
    ASSERT_TRUE(WaitUntil(
        [&] { return outputs_[0]->MessageCount() == (frame + 1u) * WebMidiScheduler::kMaxPending; },
        60000));
  }
  ASSERT_EQ(outputs_[0]->MessageCount(), 16u * WebMidiScheduler::kMaxPending);
  outputs_[0]->Clear();

  MovieClient next(program_->Bridge().Port());
  ASSERT_TRUE(movie_->WaitForDisconnect());
  next.Send("midiClock", "first");
  ASSERT_TRUE(WaitUntil(
      [&] { return !next.variables.empty() && next.variables.back().first == "midiClock"; }));
  EXPECT_EQ(outputs_[0]->Sent(), Sent(MidiOutputPort::kMaxNoteCount, {0x80, 0x3C, 0}));
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

// A device watch whose hook fails logs it, as every posted hook does, and watches on.
TEST_F(WebMidiTest, AFailingDeviceWatchHookIsLogged) {
  int calls = 0;
  DeviceWatch watch(
      [&] {
        ++calls;
        throw Exception("the hook failed");
      },
      10);
  watch.SetWatching(true);
  auto plugged = driver_->AddOutput("plugged in");
  ASSERT_TRUE(WaitUntil([&] { return calls == 1; }));
  driver_->RemoveOutput(plugged);
  ASSERT_TRUE(WaitUntil([&] { return calls == 2; }));
  EXPECT_EQ(ErrorLogLines(), (QStringList{"the hook failed", "the hook failed"}));
}

// The page that takes the program starts without MIDI access: what the page before it scheduled
// is dropped, its inputs closed and its notes released. A site then gets system exclusive only
// as far as its grant goes, and no grant includes it yet.
TEST_F(WebMidiTest, ANewPageStartsWithoutAccessAndASiteGetsNoSysexWithoutItsGrant) {
  const QString site = "https://site.example";
  Access("1");
  Send("midiSend", "o0,0,903C64B0407F");  // a note, and the sustain pedal down
  Send("midiSend", "o0," + Number(ProgramTimeNow() + 3600 * 1000 * kMs) + ",903D64");
  Send("midiOpenInput", "i0");
  Sync();
  ASSERT_TRUE(WaitUntil([&] { return outputs_[0]->MessageCount() == 2; }));
  ASSERT_EQ(Pending(), 1u);

  questions_->access = [](const QString&) { return true; };
  MovieClient relay(program_->Bridge().Port(), QString(), site);
  relay.Send("requestAccess", site);
  ASSERT_TRUE(movie_->WaitForDisconnect());
  ASSERT_TRUE(WaitUntil([&] { return outputs_[0]->MessageCount() >= 4; }));
  EXPECT_EQ(outputs_[0]->Sent(),
            (Sent{{0x90, 0x3C, 0x64}, {0xB0, 0x40, 0x7F}, {0x80, 0x3C, 0}, {0xB0, 0x40, 0}}));
  EXPECT_EQ(Pending(), 0u);
  EXPECT_EQ(program_->WebMidiAccess().SessionCount(), 0u);
  relay.variables.clear();
  ASSERT_TRUE(inputs_[0]->Send(0x90, 60, 100));  // the input is closed

  relay.SendFrom(site, "midiSend", "o0,0,903E64");
  EXPECT_TRUE(Sync(relay, site).empty());
  EXPECT_TRUE(Access(relay, "1", site).startsWith(R"({"sysex":false,"outputs":[{"id":"o0")"));
  relay.SendFrom(site, "midiSend", "o0,0,F07EF7");
  relay.SendFrom(site, "midiSend", "o1,0,903E64");
  EXPECT_TRUE(Sync(relay, site).empty());
  EXPECT_EQ(ErrorLogLines(),
            (QStringList{"midiSend: the page has no MIDI access (midiAccess comes first)",
                         "midiSend: system-exclusive messages are not enabled for this page"}));
  ASSERT_TRUE(WaitUntil([&] { return outputs_[1]->MessageCount() == 1; }));
  EXPECT_EQ(outputs_[0]->MessageCount(), 4u);
  EXPECT_EQ(outputs_[0]->LongMessageCount(), 0u);
  EXPECT_EQ(outputs_[1]->Sent(), (Sent{{0x90, 0x3E, 0x64}}));
}

}  // namespace
}  // namespace tremolynx
