/*
 * Drives the configuration dialog through its controls and checks the effect on the MIDI ports,
 * the track outputs and the saved settings. The devices are virtual ones from the fixture: a test
 * can make an output refuse to open, read what was sent to it, or send input as a device would.
 * Most tests first call Execute(), which selects the current devices in the lists, then change a
 * control and look at the port objects. Restart() followed by the same checks shows what was
 * really saved.
 */
#include "windows/form5.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <utility>
#include <vector>

#include "host/settings.h"
#include "playback/track_outputs.h"
#include "ports/midi_input.h"
#include "support/qt_wait.h"
#include "support/test_files.h"
#include "windows/shape.h"
#include "windows_fixture.h"

namespace tremolynx {
namespace {

using Sent = std::vector<platform::VirtualOutput::Bytes>;
using testing::ErrorLogLines;
using testing::WaitUntil;

QStringList Entries(const QComboBox& list) {
  QStringList entries;
  for (int i = 0; i < list.count(); ++i) entries << list.itemText(i);
  return entries;
}

class Form5Test : public WindowsFixture {
 protected:
  // A selection as the user makes it, then "Ok".
  void ChooseAndConfirm(int entry) {
    // Showing the dialog selects the port's current device, so the entry has to be chosen after
    // Execute() or it would be overwritten.
    Form5().Execute();
    Form5().ComboBox1->setCurrentIndex(entry);
    Form5().Button1->click();
  }
};

TEST_F(Form5Test, IsAFixedDialogOnTopWithItsControls) {
  TForm5& form = Form5();
  EXPECT_EQ(form.windowTitle(), "Configuration");
  EXPECT_EQ(form.size(), QSize(316, 167));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(form.isVisible());

  EXPECT_EQ(form.Label1->text(), "Midi output port :");
  EXPECT_TRUE(form.ComboBox1->isEnabled());
  EXPECT_FALSE(form.ComboBox1->isEditable());
  EXPECT_EQ(form.Label2->text(), "Midi input port :");
  EXPECT_FALSE(form.Label2->isEnabled());
  EXPECT_FALSE(form.ComboBox2->isEnabled());
  EXPECT_FALSE(form.ComboBox2->isEditable());
  EXPECT_EQ(form.CheckBox1->text(), "Midi input from all ports");
  EXPECT_TRUE(form.CheckBox1->isChecked());
  EXPECT_FALSE(form.CheckBox1->isEnabled());
  EXPECT_EQ(form.Button1->text(), "Ok");
  EXPECT_TRUE(form.Button1->isDefault());
  EXPECT_EQ(form.Shape1->size(), QSize(9, 9));
  EXPECT_EQ(form.Shape1->BrushColor(), QColor(128, 0, 0));
  EXPECT_EQ(form.Timer1->interval(), 200);
  EXPECT_FALSE(form.Timer1->isActive());
  // The test button and the lamp sit right of their lists.
  EXPECT_GE(form.SpeedButton1->x(), form.ComboBox1->geometry().right());
  EXPECT_GE(form.Shape1->x(), form.ComboBox2->geometry().right());
  // A control's geometry is relative to its parent, so comparing it with the form's own rectangle
  // holds for direct children of the form.
  for (QWidget* control : std::initializer_list<QWidget*>{
           form.Label1, form.ComboBox1, form.SpeedButton1, form.Label2, form.ComboBox2,
           form.Shape1, form.CheckBox1, form.Button1})
    EXPECT_TRUE(form.rect().contains(control->geometry())) << control->metaObject()->className();
}

TEST_F(Form5Test, ListsTheOutputAndTheInputDevicesInDeviceOrder) {
  EXPECT_EQ(Entries(*Form5().ComboBox1), (QStringList{"out 0", "out 1", "out 2"}));
  EXPECT_EQ(Entries(*Form5().ComboBox2), (QStringList{"in 0", "in 1"}));
}

// The output list shows the port's device; the input list the highest open input device.
TEST_F(Form5Test, EachShowingSelectsTheCurrentDevices) {
  struct Case {
    int32_t PortId;
    int OutputEntry;
  };
  // Port -1 stands for no device and must leave the list without a selection, which Qt also
  // reports as index -1.
  for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{-1, -1}}) {
    SCOPED_TRACE(c.PortId);
    Form->MidiOutputPort1->SetPortId(c.PortId);
    // Moves the list off the expected entry first, so that a match afterwards can only come from
    // Execute().
    Form5().ComboBox1->setCurrentIndex(0);
    Form5().Execute();
    EXPECT_EQ(Form5().ComboBox1->currentIndex(), c.OutputEntry);
    // Both inputs are open at this point, so the higher one, 1, is selected; once input 1 is
    // disabled below, 0 is the highest left.
    EXPECT_EQ(Form5().ComboBox2->currentIndex(), 1);
    EXPECT_EQ(Form5().focusWidget(), Form5().ComboBox1);
    Form5().hide();
  }
  Form->MidiInput1->SetPortEnabled(1, false);
  Form5().Execute();
  EXPECT_EQ(Form5().ComboBox2->currentIndex(), 0);
}

TEST_F(Form5Test, OkAppliesBothSettingsWhichSurviveARestart) {
  ChooseAndConfirm(2);
  EXPECT_FALSE(Form5().isVisible());
  EXPECT_EQ(Form->MidiOutputPort1->PortId(), 2);
  EXPECT_EQ(Form->TrackOutputs1->DefaultOutputPort, 2);
  EXPECT_TRUE(Outputs[2]->IsOpen());
  EXPECT_FALSE(Outputs[0]->IsOpen());
  // Reads the file into a fresh object before the restart, which proves that "Ok" itself saved the
  // values and not the shutdown.
  TSettings saved;
  saved.Load(Folder.filePath("config/config.xml"));
  EXPECT_EQ(saved.MidiOutputPortId, 2);
  EXPECT_EQ(saved.DefaultOutputPort, 2);

  Restart();
  EXPECT_EQ(Form->MidiOutputPort1->PortId(), 2);
  EXPECT_EQ(Form->TrackOutputs1->DefaultOutputPort, 2);
  Form5().Execute();
  EXPECT_EQ(Form5().ComboBox1->currentIndex(), 2);
}

TEST_F(Form5Test, ClosingAnyOtherWayAppliesNothing) {
  Form5().Execute();
  Form5().ComboBox1->setCurrentIndex(2);
  PressKey(Form5(), Qt::Key_Escape);
  EXPECT_FALSE(Form5().isVisible());
  EXPECT_EQ(Form->MidiOutputPort1->PortId(), 0);
  EXPECT_EQ(Form->TrackOutputs1->DefaultOutputPort, 0);
}

// The saved device 2 is gone at start-up and device 0 stands in for it; choosing device 0 in the
// dialog makes it the saved device, so device 2 is not taken up again when it comes back.
TEST_F(Form5Test, ChoosingTheStandInDeviceReplacesTheMissingOne) {
  ChooseAndConfirm(2);
  // Set only after device 2 has been opened and saved, so that the failure is met at the restart
  // and not in the dialog.
  Outputs[2]->SetFailOpen(true);
  Restart();
  ASSERT_EQ(Form->MidiOutputPort1->PortId(), 0);
  // Device 2 must be able to open again before the second restart; otherwise device 0 would be in
  // use there whatever had been saved.
  Outputs[2]->SetFailOpen(false);

  ChooseAndConfirm(0);
  Restart();
  EXPECT_EQ(Form->MidiOutputPort1->PortId(), 0);
  EXPECT_EQ(Form->TrackOutputs1->DefaultOutputPort, 0);
  EXPECT_TRUE(Outputs[0]->IsOpen());
  EXPECT_FALSE(Outputs[2]->IsOpen());
}

TEST_F(Form5Test, ADeviceThatWillNotOpenIsLoggedAndTheDialogStaysOpen) {
  Outputs[1]->SetFailOpen(true);
  ChooseAndConfirm(1);
  EXPECT_TRUE(Form5().isVisible());
  EXPECT_EQ(ErrorLogLines().last(), "Unable to open port");
  // The port keeps the new number, inactive; file playback keeps its device.
  EXPECT_EQ(Form->MidiOutputPort1->PortId(), 1);
  EXPECT_FALSE(Form->MidiOutputPort1->Active());
  // "Ok" changes two settings, and this one still has its old value 0 because the failed open
  // comes before it is applied.
  EXPECT_EQ(Form->TrackOutputs1->DefaultOutputPort, 0);
}

class TestMelodyTest : public Form5Test {
 protected:
  void SetUp() override {
    Form5Test::SetUp();
    // Replaces the real wait, so the melody runs without delay and each pause is recorded along
    // with how far the output had got.
    Form5().Sleep = [this](uint32_t milliseconds) {
      Waits.emplace_back(milliseconds, Outputs[2]->MessageCount());
    };
  }

  // Each wait with the number of messages device 2 had received when it began.
  std::vector<std::pair<uint32_t, size_t>> Waits;
};

// The counts in the waits tie each pause to a place in the message list. The first wait begins at
// 2 messages, the patch and the first note on; each later single note adds an off and an on,
// giving 4, 6 and 8. The last of these notes ends at 9, the four chord notes make 13, and their
// four offs plus the low note on make 18. The final off is message 19, after which nothing is
// waited for.
TEST_F(TestMelodyTest, PlaysOnTheListedDeviceAndReturnsToThePreviousOne) {
  Form5().Execute();
  Form5().ComboBox1->setCurrentIndex(2);
  Form5().SpeedButton1->click();

  // Patch 0 goes back to the previous device, not to this one.
  const Sent melody = {
      {0xCF, 10, 0},                                                             // patch 10
      {0x9F, 60, 100},  {0x8F, 60, 100},  {0x9F, 63, 100},  {0x8F, 63, 100},    // steps 1, 2
      {0x9F, 68, 100},  {0x8F, 68, 100},  {0x9F, 72, 100},  {0x8F, 72, 100},    // steps 3, 4
      {0x9F, 60, 100},  {0x9F, 64, 100},  {0x9F, 67, 100},  {0x9F, 72, 100},    // step 6
      {0x8F, 60, 100},  {0x8F, 64, 100},  {0x8F, 67, 100},  {0x8F, 72, 100},
      {0x9F, 48, 127},  {0x8F, 48, 127},                                        // step 7
  };
  EXPECT_EQ(Outputs[2]->Sent(), melody);
  EXPECT_EQ(Waits, (std::vector<std::pair<uint32_t, size_t>>{
                       {100, 2}, {100, 4}, {100, 6}, {150, 8}, {500, 9}, {1000, 13}, {100, 18}}));
  // The melody used device 2 for a moment only: the port is back on device 0 and playback never
  // left it, since "Ok" was not clicked.
  EXPECT_EQ(Form->MidiOutputPort1->PortId(), 0);
  EXPECT_TRUE(Outputs[0]->IsOpen());
  EXPECT_EQ(Form->TrackOutputs1->DefaultOutputPort, 0);
  EXPECT_TRUE(Form5().isVisible());
}

TEST_F(TestMelodyTest, ADeviceThatWillNotOpenPlaysNothingAndIsLogged) {
  Outputs[2]->SetFailOpen(true);
  Form5().Execute();
  Form5().ComboBox1->setCurrentIndex(2);
  Form5().SpeedButton1->click();
  EXPECT_EQ(ErrorLogLines().last(), "Unable to open port");
  // No recorded wait means the melody was given up before its first note, not played into a closed
  // port.
  EXPECT_TRUE(Waits.empty());
  EXPECT_EQ(Form->MidiOutputPort1->PortId(), 2);
  EXPECT_FALSE(Form->MidiOutputPort1->Active());
}

TEST_F(Form5Test, TheLampLightsOnInputOnlyWhileTheDialogIsVisible) {
  TForm5& form = Form5();
  ASSERT_TRUE(Inputs[0]->Send(0x90, 60, 100));
  // The condition is never true, so this waits the full 100 ms and gives a wrongly delivered
  // notification time to light the lamp.
  WaitUntil([] { return false; }, 100);
  EXPECT_EQ(form.Shape1->BrushColor(), TForm5::kLampIdle);
  EXPECT_FALSE(form.Timer1->isActive());

  form.Execute();
  // A control change this time, and further down a note off from the other device: the lamp
  // answers to messages of different kinds and from both inputs, not just to notes being struck.
  ASSERT_TRUE(Inputs[0]->Send(0xB0, 7, 100));
  ASSERT_TRUE(WaitUntil([&] { return form.Shape1->BrushColor() == TForm5::kLampLit; }));
  EXPECT_TRUE(form.Timer1->isActive());
  ASSERT_TRUE(WaitUntil([&] { return form.Shape1->BrushColor() == TForm5::kLampIdle; }));
  // The timer goes on ticking; the next message lights the lamp again.
  EXPECT_TRUE(form.Timer1->isActive());
  ASSERT_TRUE(Inputs[1]->Send(0x80, 60, 0));
  EXPECT_TRUE(WaitUntil([&] { return form.Shape1->BrushColor() == TForm5::kLampLit; }));
}

// However dense the input, the lamp goes dark at the timer's next tick: lighting it again does not
// put the tick off.
TEST_F(Form5Test, LightingTheLampAgainDoesNotRestartItsTimer) {
  TForm5& form = Form5();
  form.Execute();
  form.InputActivity();
  // Taken right after the first lighting, so it is close to the full interval of 200 ms.
  const int first = form.Timer1->remainingTime();
  QThread::msleep(50);  // no events meanwhile: the timer cannot fire
  form.InputActivity();
  // About 150 ms should be left after the sleep; a restarted timer would be back near 200 and fail
  // the comparison.
  EXPECT_LT(form.Timer1->remainingTime(), first);
  // Calls the tick's handler directly instead of waiting for the timer to fire.
  form.Timer1Timer();
  EXPECT_EQ(form.Shape1->BrushColor(), TForm5::kLampIdle);
}

TEST_F(Form5Test, ChoosingAnInputDeviceKeepsOnlyThatOneOpen) {
  Form5().Execute();
  Form5().ComboBox2->setCurrentIndex(0);
  // Called explicitly, so the test does not depend on setCurrentIndex() to report the choice as a
  // user's selection would.
  Form5().ComboBox2Change();
  EXPECT_TRUE(Form->MidiInput1->IsPortOpen(0));
  EXPECT_FALSE(Form->MidiInput1->IsPortOpen(1));
}

TEST_F(Form5Test, TheConfigCommandShowsTheDialogWithoutWaiting) {
  // If the command waited for the dialog to close, Run() would not return and the check after it
  // would never be reached. The second run covers the case where the dialog is already open.
  Run("config");
  EXPECT_TRUE(Form5().isVisible());
  Run("config");
  EXPECT_TRUE(Form5().isVisible());
}

}  // namespace
}  // namespace tremolynx
