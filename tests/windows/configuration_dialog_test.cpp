#include "windows/configuration_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <utility>
#include <vector>

#include "host/settings/settings.h"
#include "playback/track_outputs.h"
#include "ports/midi_input.h"
#include "support/qt_wait.h"
#include "support/test_files.h"
#include "window_layout_checks.h"
#include "windows/lamp.h"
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

QStringList Entries(const QListWidget& list) {
  QStringList entries;
  for (int i = 0; i < list.count(); ++i) entries << list.item(i)->text();
  return entries;
}

// A control of the dialog, found as a user sees it: by its kind and name.
template <typename Control>
Control& Find(const ConfigurationDialog& dialog, const char* name) {
  auto* control = dialog.findChild<Control*>(QLatin1String(name));
  EXPECT_NE(control, nullptr) << name;
  return *control;
}

class ConfigurationDialogTest : public WindowsFixture {
 protected:
  QComboBox& OutputDevices() { return Find<QComboBox>(Configuration(), "outputDevices"); }
  QComboBox& InputDevices() { return Find<QComboBox>(Configuration(), "inputDevices"); }
  QToolButton& TestMelodyButton() { return Find<QToolButton>(Configuration(), "testMelody"); }
  QPushButton& OkButton() { return Find<QPushButton>(Configuration(), "ok"); }
  Lamp& InputLamp() { return Find<Lamp>(Configuration(), "inputLamp"); }
  QListWidget& AllowedSites() { return Find<QListWidget>(Configuration(), "allowedSites"); }
  QPushButton& RemoveSiteButton() { return Find<QPushButton>(Configuration(), "removeSite"); }
  QTimer& LampTimer() { return Find<QTimer>(Configuration(), "lampTimer"); }

  // A selection as the user makes it, then "Ok".
  void ChooseAndConfirm(int entry) {
    Configuration().Execute();
    OutputDevices().setCurrentIndex(entry);
    OkButton().click();
  }
};

TEST_F(ConfigurationDialogTest, IsAFixedDialogOnTopWithItsControls) {
  ConfigurationDialog& window = Configuration();
  EXPECT_EQ(window.windowTitle(), "Configuration");
  EXPECT_EQ(window.size(), QSize(316, 267));
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(window.isVisible());

  QLabel& output_label = Find<QLabel>(window, "outputLabel");
  QLabel& input_label = Find<QLabel>(window, "inputLabel");
  QCheckBox& all_inputs_box = Find<QCheckBox>(window, "allInputs");
  EXPECT_EQ(output_label.text(), "Midi output port :");
  EXPECT_TRUE(OutputDevices().isEnabled());
  EXPECT_FALSE(OutputDevices().isEditable());
  EXPECT_EQ(input_label.text(), "Midi input port :");
  EXPECT_FALSE(input_label.isEnabled());
  EXPECT_FALSE(InputDevices().isEnabled());
  EXPECT_FALSE(InputDevices().isEditable());
  EXPECT_EQ(all_inputs_box.text(), "Midi input from all ports");
  EXPECT_TRUE(all_inputs_box.isChecked());
  EXPECT_FALSE(all_inputs_box.isEnabled());
  EXPECT_EQ(OkButton().text(), "Ok");
  EXPECT_TRUE(OkButton().isDefault());
  EXPECT_EQ(InputLamp().size(), QSize(9, 9));
  EXPECT_EQ(InputLamp().BrushColor(), QColor(128, 0, 0));
  EXPECT_EQ(LampTimer().interval(), 200);
  EXPECT_FALSE(LampTimer().isActive());
  // The test button and the lamp sit right of their lists.
  EXPECT_GE(TestMelodyButton().x(), OutputDevices().geometry().right());
  EXPECT_GE(InputLamp().x(), InputDevices().geometry().right());
  QLabel& sites_label = Find<QLabel>(window, "sitesLabel");
  EXPECT_EQ(sites_label.text(), "Web sites allowed to use Tremolynx :");
  EXPECT_EQ(RemoveSiteButton().text(), "Remove");
  EXPECT_FALSE(RemoveSiteButton().isEnabled());
  EXPECT_FALSE(RemoveSiteButton().isDefault());
  testing::ExpectControlsLaidOut(
      window, {&output_label, &OutputDevices(), &TestMelodyButton(), &input_label, &InputDevices(),
               &InputLamp(), &all_inputs_box, &sites_label, &AllowedSites(), &RemoveSiteButton(),
               &OkButton()});
}

// The sites the user allowed for good are listed at each showing; one removed is gone from the
// settings at once and asked about again at its next request.
TEST_F(ConfigurationDialogTest, ListsTheAllowedSitesAndRemovesOneAtOnce) {
  QStringList asked;
  questions_->access = [&](const QString& origin) {
    asked << origin;
    return true;
  };
  const auto request = [&](const QString& origin) {
    const size_t before = movie_->variables.size();
    movie_->Send("requestAccess", origin);
    EXPECT_TRUE(movie_->WaitForVariables(before + 1));
    return movie_->variables.back().second;
  };
  const auto stored = [&] {
    Settings saved;
    saved.Load(folder_.filePath("config/config.xml"));
    return saved.allowed_origins;
  };
  ASSERT_EQ(request("https://one.example"), "granted https://one.example");
  ASSERT_EQ(request("https://two.example"), "granted https://two.example");

  Configuration().Execute();
  EXPECT_EQ(Entries(AllowedSites()), (QStringList{"https://one.example", "https://two.example"}));
  EXPECT_FALSE(RemoveSiteButton().isEnabled());
  AllowedSites().setCurrentRow(0);
  ASSERT_TRUE(RemoveSiteButton().isEnabled());
  RemoveSiteButton().click();
  EXPECT_EQ(Entries(AllowedSites()), QStringList{"https://two.example"});
  // Nothing stays selected: a second click removes nothing more.
  EXPECT_FALSE(RemoveSiteButton().isEnabled());
  EXPECT_EQ(stored(), QStringList{"https://two.example"});
  // Closing the dialog without "Ok" keeps the removal.
  PressKey(Configuration(), Qt::Key_Escape);
  EXPECT_EQ(stored(), QStringList{"https://two.example"});

  EXPECT_EQ(request("https://one.example"), "granted https://one.example");
  EXPECT_EQ(request("https://two.example"), "granted https://two.example");
  EXPECT_EQ(asked,
            (QStringList{"https://one.example", "https://two.example", "https://one.example"}));
  Configuration().Execute();
  EXPECT_EQ(Entries(AllowedSites()), (QStringList{"https://two.example", "https://one.example"}));

  Restart();
  Configuration().Execute();
  EXPECT_EQ(Entries(AllowedSites()), (QStringList{"https://two.example", "https://one.example"}));
}

TEST_F(ConfigurationDialogTest, ListsTheOutputAndTheInputDevicesInDeviceOrder) {
  EXPECT_EQ(Entries(OutputDevices()), (QStringList{"out 0", "out 1", "out 2"}));
  EXPECT_EQ(Entries(InputDevices()), (QStringList{"in 0", "in 1"}));
}

// The output list shows the port's device; the input list the highest open input device.
TEST_F(ConfigurationDialogTest, EachShowingSelectsTheCurrentDevices) {
  struct Case {
    int32_t port_id;
    int output_entry;
  };
  for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{-1, -1}}) {
    SCOPED_TRACE(c.port_id);
    program_->Components().OutputPort().SetPortId(c.port_id);
    OutputDevices().setCurrentIndex(0);
    Configuration().Execute();
    EXPECT_EQ(OutputDevices().currentIndex(), c.output_entry);
    EXPECT_EQ(InputDevices().currentIndex(), 1);
    EXPECT_EQ(Configuration().focusWidget(), &OutputDevices());
    Configuration().hide();
  }
  program_->Components().Input().SetPortEnabled(1, false);
  Configuration().Execute();
  EXPECT_EQ(InputDevices().currentIndex(), 0);
}

TEST_F(ConfigurationDialogTest, OkAppliesBothSettingsWhichSurviveARestart) {
  ChooseAndConfirm(2);
  EXPECT_FALSE(Configuration().isVisible());
  EXPECT_EQ(program_->Components().OutputPort().PortId(), 2);
  EXPECT_EQ(program_->Components().Tracks().default_output_port, 2);
  EXPECT_TRUE(outputs_[2]->IsOpen());
  EXPECT_FALSE(outputs_[0]->IsOpen());
  Settings saved;
  saved.Load(folder_.filePath("config/config.xml"));
  EXPECT_EQ(saved.midi_output_port_id, 2);
  EXPECT_EQ(saved.default_output_port, 2);

  Restart();
  EXPECT_EQ(program_->Components().OutputPort().PortId(), 2);
  EXPECT_EQ(program_->Components().Tracks().default_output_port, 2);
  Configuration().Execute();
  EXPECT_EQ(OutputDevices().currentIndex(), 2);
}

TEST_F(ConfigurationDialogTest, ClosingAnyOtherWayAppliesNothing) {
  Configuration().Execute();
  OutputDevices().setCurrentIndex(2);
  PressKey(Configuration(), Qt::Key_Escape);
  EXPECT_FALSE(Configuration().isVisible());
  EXPECT_EQ(program_->Components().OutputPort().PortId(), 0);
  EXPECT_EQ(program_->Components().Tracks().default_output_port, 0);
}

// The saved device 2 is gone at start-up and device 0 stands in for it; choosing device 0 in the
// dialog makes it the saved device, so device 2 is not taken up again when it comes back.
TEST_F(ConfigurationDialogTest, ChoosingTheStandInDeviceReplacesTheMissingOne) {
  ChooseAndConfirm(2);
  outputs_[2]->SetFailOpen(true);
  Restart();
  ASSERT_EQ(program_->Components().OutputPort().PortId(), 0);
  outputs_[2]->SetFailOpen(false);

  ChooseAndConfirm(0);
  Restart();
  EXPECT_EQ(program_->Components().OutputPort().PortId(), 0);
  EXPECT_EQ(program_->Components().Tracks().default_output_port, 0);
  EXPECT_TRUE(outputs_[0]->IsOpen());
  EXPECT_FALSE(outputs_[2]->IsOpen());
}

TEST_F(ConfigurationDialogTest, ADeviceThatWillNotOpenIsLoggedAndTheDialogStaysOpen) {
  outputs_[1]->SetFailOpen(true);
  ChooseAndConfirm(1);
  EXPECT_TRUE(Configuration().isVisible());
  EXPECT_EQ(ErrorLogLines().last(), "Unable to open port");
  // The port keeps the new number, inactive; file playback keeps its device.
  EXPECT_EQ(program_->Components().OutputPort().PortId(), 1);
  EXPECT_FALSE(program_->Components().OutputPort().Active());
  EXPECT_EQ(program_->Components().Tracks().default_output_port, 0);
}

class TestMelodyTest : public ConfigurationDialogTest {
 protected:
  void SetUp() override {
    ConfigurationDialogTest::SetUp();
    Configuration().SetSleep([this](uint32_t milliseconds) {
      waits_.emplace_back(milliseconds, outputs_[2]->MessageCount());
    });
  }

  // Each wait with the number of messages device 2 had received when it began.
  std::vector<std::pair<uint32_t, size_t>> waits_;
};

TEST_F(TestMelodyTest, PlaysOnTheListedDeviceAndReturnsToThePreviousOne) {
  Configuration().Execute();
  OutputDevices().setCurrentIndex(2);
  TestMelodyButton().click();

  // Patch 0 goes back to the previous device, not to this one.
  const Sent melody = {
      {0xCF, 10, 0},                                                       // patch 10
      {0x9F, 60, 100}, {0x8F, 60, 100}, {0x9F, 63, 100}, {0x8F, 63, 100},  // steps 1, 2
      {0x9F, 68, 100}, {0x8F, 68, 100}, {0x9F, 72, 100}, {0x8F, 72, 100},  // steps 3, 4
      {0x9F, 60, 100}, {0x9F, 64, 100}, {0x9F, 67, 100}, {0x9F, 72, 100},  // step 6
      {0x8F, 60, 100}, {0x8F, 64, 100}, {0x8F, 67, 100}, {0x8F, 72, 100},
      {0x9F, 48, 127}, {0x8F, 48, 127},  // step 7
  };
  EXPECT_EQ(outputs_[2]->Sent(), melody);
  EXPECT_EQ(waits_, (std::vector<std::pair<uint32_t, size_t>>{
                        {100, 2}, {100, 4}, {100, 6}, {150, 8}, {500, 9}, {1000, 13}, {100, 18}}));
  EXPECT_EQ(program_->Components().OutputPort().PortId(), 0);
  EXPECT_TRUE(outputs_[0]->IsOpen());
  EXPECT_EQ(program_->Components().Tracks().default_output_port, 0);
  EXPECT_TRUE(Configuration().isVisible());
}

// A failed test changes no setting: the port plays on the user's device again, and what is saved
// (at the end of the run, or when a site is granted) is still that device.
TEST_F(TestMelodyTest, ADeviceThatWillNotOpenPlaysNothingIsLoggedAndChangesNoSetting) {
  outputs_[2]->SetFailOpen(true);
  Configuration().Execute();
  OutputDevices().setCurrentIndex(2);
  TestMelodyButton().click();
  EXPECT_EQ(ErrorLogLines().last(), "Unable to open port");
  EXPECT_TRUE(waits_.empty());
  EXPECT_EQ(program_->Components().OutputPort().PortId(), 0);
  EXPECT_TRUE(program_->Components().OutputPort().Active());
  EXPECT_TRUE(outputs_[0]->IsOpen());

  Configuration().reject();
  Restart();
  EXPECT_EQ(program_->Components().OutputPort().PortId(), 0);
}

TEST_F(ConfigurationDialogTest, TheLampLightsOnInputOnlyWhileTheDialogIsVisible) {
  ConfigurationDialog& window = Configuration();
  ASSERT_TRUE(inputs_[0]->Send(0x90, 60, 100));
  WaitUntil([] { return false; }, 100);
  EXPECT_EQ(InputLamp().BrushColor(), ConfigurationDialog::kLampIdle);
  EXPECT_FALSE(LampTimer().isActive());

  window.Execute();
  ASSERT_TRUE(inputs_[0]->Send(0xB0, 7, 100));
  ASSERT_TRUE(WaitUntil([&] { return InputLamp().BrushColor() == ConfigurationDialog::kLampLit; }));
  EXPECT_TRUE(LampTimer().isActive());
  ASSERT_TRUE(
      WaitUntil([&] { return InputLamp().BrushColor() == ConfigurationDialog::kLampIdle; }));
  // The timer goes on ticking; the next message lights the lamp again.
  EXPECT_TRUE(LampTimer().isActive());
  ASSERT_TRUE(inputs_[1]->Send(0x80, 60, 0));
  EXPECT_TRUE(WaitUntil([&] { return InputLamp().BrushColor() == ConfigurationDialog::kLampLit; }));
}

// However dense the input, the lamp goes dark at the timer's next tick: lighting it again does not
// put the tick off.
TEST_F(ConfigurationDialogTest, LightingTheLampAgainDoesNotRestartItsTimer) {
  ConfigurationDialog& window = Configuration();
  window.Execute();
  window.InputActivity();
  const int first = LampTimer().remainingTime();
  QThread::msleep(50);  // no events meanwhile: the timer cannot fire
  window.InputActivity();
  EXPECT_LT(LampTimer().remainingTime(), first);
  // The tick dims it.
  EXPECT_TRUE(
      WaitUntil([&] { return InputLamp().BrushColor() == ConfigurationDialog::kLampIdle; }));
}

TEST_F(ConfigurationDialogTest, ChoosingAnInputDeviceKeepsOnlyThatOneOpen) {
  Configuration().Execute();
  // As the list reports a choice of the user's.
  InputDevices().setCurrentIndex(0);
  emit InputDevices().activated(0);
  EXPECT_TRUE(program_->Components().Input().IsPortOpen(0));
  EXPECT_FALSE(program_->Components().Input().IsPortOpen(1));
}

TEST_F(ConfigurationDialogTest, TheConfigCommandShowsTheDialogWithoutWaiting) {
  Run("config");
  EXPECT_TRUE(Configuration().isVisible());
  Run("config");
  EXPECT_TRUE(Configuration().isVisible());
}

}  // namespace
}  // namespace tremolynx
