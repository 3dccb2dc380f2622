#include "ports/midi_output_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "platform/tick_count.h"
#include "ports/open_output_ports.h"
#include "support/captured_errors.h"
#include "support/virtual_midi_fixture.h"

namespace tremolynx {
namespace {

using Sent = std::vector<platform::VirtualOutput::Bytes>;

class MidiOutputPortTest : public VirtualMidiTest {
 protected:
  // Ports of these tests skip the drain pause, which has a test of its own.
  static std::unique_ptr<MidiOutputPort> MakePort(int32_t port_id, bool active = true) {
    auto port = std::make_unique<MidiOutputPort>();
    port->SetSysexLatency(0);
    port->SetPortId(port_id);
    port->SetActive(active);
    return port;
  }
  static bool PortListExists() {
    OpenOutputPorts::Guard list;
    return OpenOutputPorts::Exists(list);
  }
};

TEST_F(MidiOutputPortTest, CountsNotesAndReleasesExactlyWhatIsSounding) {
  auto port = MakePort(0);
  port->NoteOn(2, 60, 100);
  port->NoteOn(2, 60, 90);
  port->NoteOff(2, 60, 64);
  EXPECT_EQ(port->NoteCount(2, 60), 1);

  port->NoteOff(5, 70, 0);  // never started: still sent, count stays 0
  EXPECT_EQ(port->NoteCount(5, 70), 0);
  port->OutEvent(EventData(0x92, 61, 100));
  port->OutEvent(EventData(0x92, 61, 0));  // velocity 0 releases
  EXPECT_EQ(port->NoteCount(2, 61), 0);
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x92, 60, 100},
                                       {0x92, 60, 90},
                                       {0x82, 60, 64},
                                       {0x85, 70, 0},
                                       {0x92, 61, 100},
                                       {0x92, 61, 0}}));

  outputs_[0]->Clear();
  port->AllNotesOff();
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x82, 60, 0}}));
  EXPECT_EQ(port->NoteCount(2, 60), 0);
}

// However often a key is struck without release, its count stops at the cap: it cannot overflow,
// and releasing it costs the cap's note-offs, not one per strike.
TEST_F(MidiOutputPortTest, ANoteStruckAMillionTimesIsReleasedWithinTheCap) {
  auto port = MakePort(0);
  for (int i = 0; i < 1'000'000; ++i) port->NoteOn(3, 64, 100);
  EXPECT_EQ(port->NoteCount(3, 64), MidiOutputPort::kMaxNoteCount);
  port->NoteOff(3, 64, 0);
  EXPECT_EQ(port->NoteCount(3, 64), MidiOutputPort::kMaxNoteCount - 1);

  outputs_[0]->Clear();
  port->AllNotesOff();
  EXPECT_EQ(outputs_[0]->Sent(), Sent(MidiOutputPort::kMaxNoteCount - 1, {0x83, 64, 0}));
  EXPECT_EQ(port->NoteCount(3, 64), 0);
}

TEST_F(MidiOutputPortTest, RepeatedNoteOnsAreReleasedBackToBack) {
  auto port = MakePort(0);
  for (int i = 0; i < 3; ++i) port->NoteOn(0, 64, 100);
  port->NoteOn(0, 65, 100);
  outputs_[0]->Clear();
  port->AllNotesOff();
  EXPECT_EQ(outputs_[0]->Sent(),
            (Sent{{0x80, 64, 0}, {0x80, 64, 0}, {0x80, 64, 0}, {0x80, 65, 0}}));
}

// What a device must never receive: a status that is not a channel message, a channel above 15
// (which plain addition would turn into another status), or a data byte with bit 7 set. Such a
// call sends nothing, records nothing and raises nothing.
TEST_F(MidiOutputPortTest, MalformedMessagesAreNeitherSentNorRecorded) {
  struct Case {
    const char* what;
    std::function<void(MidiOutputPort&)> call;
  };
  const auto event = [](uint8_t status, uint8_t data1, uint8_t data2) {
    return [=](MidiOutputPort& port) { port.OutEvent(EventData(status, data1, data2)); };
  };
  const std::vector<Case> cases = {
      {"system exclusive", event(0xF0, 1, 2)},
      {"end of exclusive", event(0xF7, 1, 2)},
      {"clock", event(0xF8, 1, 2)},
      {"active sensing", event(0xFE, 1, 2)},
      {"system reset or meta", event(0xFF, 1, 2)},
      {"a data byte as status", event(0x3C, 60, 100)},
      {"note number 200", event(0x90, 200, 100)},
      {"velocity 128", event(0x90, 60, 128)},
      {"controller number 130", event(0xB0, 130, 1)},
      {"controller value 200", event(0xB0, 7, 200)},
      {"program 200", event(0xC0, 200, 0)},
      {"pitch bend high byte 255", event(0xE0, 0, 255)},
      {"program change on channel 63, would be FF",
       [](MidiOutputPort& port) { port.PatchChange(0, 5, 63); }},
      {"program change on channel 48, would be a lone F0",
       [](MidiOutputPort& port) { port.PatchChange(0, 5, 48); }},
      {"program 128", [](MidiOutputPort& port) { port.PatchChange(0, 128, 0); }},
      {"note-on on channel 16, would be A0",
       [](MidiOutputPort& port) { port.NoteOn(16, 60, 100); }},
      {"note-off on channel 16, would be 90",
       [](MidiOutputPort& port) { port.NoteOff(16, 60, 0); }},
      {"note-on for note 200", [](MidiOutputPort& port) { port.NoteOn(0, 200, 100); }},
      {"note-off with velocity 255", [](MidiOutputPort& port) { port.NoteOff(0, 60, 255); }},
  };
  auto port = MakePort(0);
  port->NoteOn(0, 60, 100);  // a sounding note that a stray note-off must not release
  outputs_[0]->Clear();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.call(*port);
    EXPECT_EQ(outputs_[0]->MessageCount(), 0u);
    EXPECT_EQ(port->NoteCount(0, 60), 1);
    EXPECT_EQ(port->ControllerValue(0, 7), 90);
    EXPECT_EQ(port->Program(0), 0);
    outputs_[0]->Clear();
  }
  port->ResetControllers();  // nothing odd was recorded, so nothing differs from the defaults
  EXPECT_EQ(outputs_[0]->MessageCount(), 0u);
}

// A program change and channel pressure carry one data byte: whatever the unused second byte
// holds does not make them malformed.
TEST_F(MidiOutputPortTest, OnlyTheDataBytesAMessageCarriesAreChecked) {
  auto port = MakePort(0);
  port->OutEvent(EventData(0xC1, 9, 200));
  port->OutEvent(EventData(0xD2, 100, 255));
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0xC1, 9, 200}, {0xD2, 100, 255}}));
  EXPECT_EQ(port->Program(1), 9);
}

TEST_F(MidiOutputPortTest, ResetControllersSendsOnlyWhatDiffersFromTheDefaults) {
  auto port = MakePort(0);
  port->OutEvent(EventData(0xB3, 7, 100));
  EXPECT_EQ(port->ControllerValue(3, 7), 100);
  outputs_[0]->Clear();

  port->ResetControllers();
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0xB3, 7, 90}}));
  EXPECT_EQ(port->ControllerValue(3, 7), 90);
  port->ResetControllers();
  EXPECT_EQ(outputs_[0]->MessageCount(), 1u);
}

TEST_F(MidiOutputPortTest, AllNotesOffTurnsSustainOffWhereItIsOn) {
  auto port = MakePort(0);
  port->OutEvent(EventData(0xB1, 64, 127));
  outputs_[0]->Clear();
  port->AllNotesOff();
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0xB1, 64, 0}}));
  port->AllNotesOff();
  EXPECT_EQ(outputs_[0]->MessageCount(), 1u);
}

TEST_F(MidiOutputPortTest, PatchChangeSendsOnlyWhenTheProgramDiffers) {
  auto port = MakePort(0);
  port->PatchChange(0, 0, 4);  // a fresh device is at program 0
  EXPECT_EQ(outputs_[0]->MessageCount(), 0u);
  port->PatchChange(0, 10, 4);
  port->PatchChange(0, 10, 4);
  port->PatchChange(7, 10, 4);  // the bank changes nothing
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0xC4, 10, 0}}));

  port->OutEvent(EventData(0xC5, 20, 0));  // recorded too
  port->PatchChange(0, 20, 5);
  EXPECT_EQ(outputs_[0]->MessageCount(), 2u);
  EXPECT_EQ(port->Program(5), 20);
}

// Whole system messages reach the device as they are and change none of the port's records;
// anything that is not one whole system message is not sent.
TEST_F(MidiOutputPortTest, SystemMessagesGoOutWholeAndOnlyWhole) {
  using Bytes = std::vector<uint8_t>;
  struct Case {
    Bytes bytes;
    bool sent;
  };
  const Case cases[] = {
      {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, true},
      {{0xF0, 0xF7}, true},
      {{0xF1, 0x12}, true},
      {{0xF2, 0x01, 0x02}, true},
      {{0xF3, 0x05}, true},
      {{0xF6}, true},
      {{0xF8}, true},
      {{0xFF}, true},
      {{}, false},
      {{0x90, 60, 100}, false},  // channel messages go through OutEvent
      {{0xF0, 0x01}, false},     // unterminated
      {{0xF0, 0x01, 0x90, 0xF7}, false},
      {{0xF7}, false},
      {{0xF4}, false},
      {{0xF5}, false},
      {{0xFD}, false},
      {{0xF2, 0x01}, false},
      {{0xF8, 0x00}, false},
      {{0xF1, 0x80}, false},
  };
  auto port = MakePort(0);
  port->NoteOn(0, 60, 100);
  std::vector<Bytes> expected;
  for (const Case& c : cases) {
    port->OutSystemMessage(c.bytes);
    if (c.sent) expected.push_back(c.bytes);
  }
  std::vector<Bytes> sent;
  for (const auto& message : outputs_[0]->LongMessages()) sent.push_back(message.data);
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(outputs_[0]->MessageCount(), 1u);
  EXPECT_EQ(port->NoteCount(0, 60), 1);

  auto inactive = MakePort(1, false);
  inactive->OutSystemMessage(Bytes{0xF8});
  EXPECT_EQ(outputs_[1]->LongMessageCount(), 0u);
}

TEST_F(MidiOutputPortTest, InactivePortSendsRecordsAndRaisesNothing) {
  auto port = MakePort(0, false);
  port->NoteOn(0, 60, 100);
  port->OutEvent(EventData(0xB0, 7, 1));
  port->PatchChange(0, 5, 0);
  port->AllNotesOff();
  port->ResetControllers();
  EXPECT_EQ(port->NoteCount(0, 60), 0);
  EXPECT_EQ(port->Handle(), nullptr);
  EXPECT_EQ(outputs_[0]->OpenCount(), 0);
}

TEST_F(MidiOutputPortTest, PortsOfOneDeviceShareItsRecordsButReleaseOnlyTheirOwnNotes) {
  auto a = MakePort(1);
  auto b = MakePort(1);
  EXPECT_EQ(outputs_[1]->OpenCount(), 1);
  EXPECT_EQ(a->Handle(), b->Handle());

  a->PatchChange(0, 5, 0);
  b->PatchChange(0, 5, 0);
  a->NoteOn(0, 60, 100);
  b->NoteOn(0, 62, 100);
  b->OutEvent(EventData(0xB0, 64, 127));
  EXPECT_EQ(outputs_[1]->MessageCount(), 4u);

  outputs_[1]->Clear();
  a->AllNotesOff();
  // a's own note, and the device's sustain, which b turned on.
  EXPECT_EQ(outputs_[1]->Sent(), (Sent{{0x80, 60, 0}, {0xB0, 64, 0}}));
  EXPECT_EQ(b->NoteCount(0, 62), 1);
}

TEST_F(MidiOutputPortTest, LeavingASharedDeviceResetsItButKeepsItOpenUntilTheLastUserLeaves) {
  auto a = MakePort(0);
  auto b = MakePort(0);
  a->NoteOn(1, 50, 100);
  b->OutEvent(EventData(0xB2, 10, 0));
  outputs_[0]->Clear();

  a->SetActive(false);
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x81, 50, 0}, {0xB2, 10, 64}}));
  EXPECT_TRUE(outputs_[0]->IsOpen());
  EXPECT_TRUE(b->Active());
  EXPECT_EQ(outputs_[0]->ResetCount(), 0);

  b->PatchChange(0, 9, 3);
  b->SetActive(false);
  EXPECT_FALSE(outputs_[0]->IsOpen());
  EXPECT_EQ(outputs_[0]->ResetCount(), 1);
  EXPECT_FALSE(PortListExists());

  b->SetActive(true);  // a new device: programs 0, default controllers
  EXPECT_EQ(outputs_[0]->OpenCount(), 2);
  EXPECT_EQ(b->Program(3), 0);
  EXPECT_EQ(b->ControllerValue(2, 10), 64);
}

TEST_F(MidiOutputPortTest, WritingPortIdMovesAnActivePortAndOnlyStoresForAnInactiveOne) {
  auto port = MakePort(0);
  port->SetPortId(0);
  EXPECT_EQ(outputs_[0]->OpenCount(), 1);

  port->NoteOn(0, 60, 100);
  port->SetPortId(2);
  EXPECT_EQ(outputs_[0]->Sent().back(), (platform::VirtualOutput::Bytes{0x80, 60, 0}));
  EXPECT_FALSE(outputs_[0]->IsOpen());
  EXPECT_TRUE(outputs_[2]->IsOpen());
  EXPECT_TRUE(port->Active());

  auto idle = MakePort(0, false);
  idle->SetPortId(1);
  EXPECT_EQ(idle->PortId(), 1);
  EXPECT_EQ(outputs_[1]->OpenCount(), 0);
}

TEST_F(MidiOutputPortTest, FailedOpenRaisesAndLeavesNoPhysicalPort) {
  outputs_[1]->SetFailOpen(true);
  auto port = MakePort(1, false);
  try {
    port->SetActive(true);
    FAIL() << "opening should have failed";
  } catch (const MidiOutputPortError& error) {
    EXPECT_STREQ(error.what(), "Unable to open port");
  }
  EXPECT_FALSE(port->Active());
  EXPECT_FALSE(PortListExists());

  // With another device open, the failed entry stays behind empty.
  auto other = MakePort(0);
  EXPECT_THROW(port->SetActive(true), MidiOutputPortError);
  OpenOutputPorts::Guard list;
  ASSERT_EQ(OpenOutputPorts::Count(list), 2u);
  EXPECT_EQ(OpenOutputPorts::At(list, 1), nullptr);
  EXPECT_EQ(OpenOutputPorts::Find(list, 1), nullptr);
}

// A driver that throws half-way through opening must leave no half-made device behind: the next
// port on that device would otherwise join it and send through a handle that was never opened.
TEST_F(MidiOutputPortTest, OpeningThatThrowsLeavesNoEntryAndTheDeviceOpensLater) {
  outputs_[1]->SetThrowOnOpen(true);
  auto other = MakePort(0);
  auto port = MakePort(1, false);
  try {
    port->SetActive(true);
    FAIL() << "opening should have failed";
  } catch (const MidiOutputPortError& error) {
    EXPECT_THAT(error.what(), ::testing::StartsWith("Unable to open port"));
  }
  EXPECT_FALSE(port->Active());
  {
    OpenOutputPorts::Guard list;
    ASSERT_EQ(OpenOutputPorts::Find(list, 1), nullptr);
    EXPECT_EQ(OpenOutputPorts::At(list, 1), nullptr);
  }

  other->SetActive(false);  // the failed entry must not keep the list alive
  EXPECT_FALSE(PortListExists());
  EXPECT_THROW(port->SetActive(true), MidiOutputPortError);
  EXPECT_FALSE(PortListExists());

  outputs_[1]->SetThrowOnOpen(false);
  auto next = MakePort(1);
  next->NoteOn(0, 60, 100);
  EXPECT_EQ(outputs_[1]->Sent(), (Sent{{0x90, 60, 100}}));
}

TEST_F(MidiOutputPortTest, FailedMoveLeavesThePortInactiveWithTheNewNumber) {
  outputs_[2]->SetFailOpen(true);
  auto port = MakePort(0);
  EXPECT_THROW(port->SetPortId(2), MidiOutputPortError);
  EXPECT_FALSE(port->Active());
  EXPECT_EQ(port->PortId(), 2);
  EXPECT_FALSE(outputs_[0]->IsOpen());
}

enum DeviceEvent { kOpened, kClosed };
class RecordingPort;
// Which port heard which event of its device, in order.
using DeviceLog = std::vector<std::pair<const RecordingPort*, DeviceEvent>>;

class RecordingPort : public MidiOutputPort {
 public:
  explicit RecordingPort(DeviceLog& log) : log_(log) { SetSysexLatency(0); }
  // Leave while this class still exists, so the close notification reaches it.
  ~RecordingPort() override { SetActive(false); }

 protected:
  void DeviceOpened() override { log_.push_back({this, kOpened}); }
  void DeviceClosed() override { log_.push_back({this, kClosed}); }

 private:
  DeviceLog& log_;
};

TEST_F(MidiOutputPortTest, DeviceNotificationsReachTheFirstUserAndTheLastOneToLeave) {
  DeviceLog log;
  RecordingPort first(log), second(log);
  first.SetActive(true);
  second.SetActive(true);
  first.SetActive(false);
  second.SetActive(false);  // was in slot 1; moved to slot 0 to hear the close
  const DeviceLog expected = {{&first, kOpened}, {&second, kClosed}};
  EXPECT_EQ(log, expected);
}

// Notifications come from the driver, which must never see an exception: what a handler throws
// is reported where the system logs errors, and the port opens and closes as usual.
TEST_F(MidiOutputPortTest, AHandlerThatThrowsIsReportedAndDoesNotReachTheDriver) {
  class ThrowingPort : public MidiOutputPort {
   public:
    ThrowingPort() { SetSysexLatency(0); }
    ~ThrowingPort() override { SetActive(false); }

   protected:
    void DeviceOpened() override { throw std::runtime_error("handler failed"); }
    void DeviceClosed() override { throw std::runtime_error("handler failed"); }
  };
  testing::CapturedErrors errors;
  {
    ThrowingPort port;
    port.SetActive(true);
    EXPECT_TRUE(port.Active());
    port.SetActive(false);
    EXPECT_FALSE(outputs_[0]->IsOpen());
  }
  EXPECT_EQ(errors.Messages(),
            (std::vector<std::string>(2, "MIDI output notification: handler failed")));
}

// Track outputs on another device than the main port's open and close it at every play, pause
// and load. The list must not grow with that: a freed entry is taken again (the lowest one), and
// the notifications of the device opened there still reach its own user.
TEST_F(MidiOutputPortTest, DevicesOpenedAgainAndAgainReuseFreedEntries) {
  DeviceLog log;
  auto main = MakePort(0);
  RecordingPort track(log);
  track.SetPortId(1);
  for (int cycle = 0; cycle < 1000; ++cycle) {
    track.SetActive(true);
    track.NoteOn(0, 60, 100);
    track.SetActive(false);
  }
  EXPECT_EQ(outputs_[1]->OpenCount(), 1000);
  EXPECT_EQ(log.size(), 2000u);
  {
    OpenOutputPorts::Guard list;
    EXPECT_EQ(OpenOutputPorts::Count(list), 2u);
  }

  // Free entry 0 while entry 1 is in use: the next device takes entry 0.
  track.SetActive(true);
  main->SetActive(false);
  RecordingPort third(log);
  third.SetPortId(2);
  log.clear();
  third.SetActive(true);
  {
    OpenOutputPorts::Guard list;
    EXPECT_EQ(OpenOutputPorts::Count(list), 2u);
    EXPECT_EQ(OpenOutputPorts::At(list, 0), OpenOutputPorts::Find(list, 2));
  }
  third.SetActive(false);
  track.SetActive(false);
  const DeviceLog expected = {{&third, kOpened}, {&third, kClosed}, {&track, kClosed}};
  EXPECT_EQ(log, expected);
}

TEST_F(MidiOutputPortTest, DestructionPausesForTheDrain) {
  auto port = std::make_unique<MidiOutputPort>();
  port->SetActive(true);
  const uint32_t before = platform::TickCount();
  port.reset();
  EXPECT_GE(platform::TicksBetween(before, platform::TickCount()), 50u);
}

}  // namespace
}  // namespace tremolynx
