#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include "host/error_log.h"
#include "host/form1.h"
#include "host/shockwave_flash.h"
#include "midi/midi_data.h"
#include "ports/midi_output_port.h"
#include "sequence/midi_sequence.h"
#include "support/movie_client.h"
#include "support/qt_wait.h"
#include "support/test_files.h"
#include "support/virtual_midi_fixture.h"

namespace tremolynx {
namespace {

using testing::ErrorLogLines;
using testing::MovieClient;
using testing::ReadFile;
using testing::WaitUntil;
using testing::WriteFile;
using Variables = std::vector<std::pair<QString, QString>>;

// The exchange text of one item, as the movie receives it.
QString Group(int kind, uint32_t time, int channel, int data1, int data2, uint32_t param = 0) {
  return QStringLiteral("%1%2%3%4%5%6")
      .arg(kind, 1, 16)
      .arg(time, 8, 16, QChar('0'))
      .arg(channel, 2, 16, QChar('0'))
      .arg(data1, 2, 16, QChar('0'))
      .arg(data2, 2, 16, QChar('0'))
      .arg(param, 8, 16, QChar('0'))
      .toUpper();
}

// Recording takes its times from the injected clock; input is played into virtual input device 0
// on the test's thread, so the callback reads the clock there. The movie is a real bridge client.
class SequenceCommandsTest : public VirtualMidiTest {
 protected:
  void SetUp() override {
    VirtualMidiTest::SetUp();
    ASSERT_TRUE(Folder.isValid());
    ASSERT_TRUE(WriteFile(Folder.filePath("flash.swf"), "<html></html>"));
    TErrorLog::SetExecutablePath(Folder.filePath("tremolynx"));
    TForm1::Options options;
    options.ExecutablePath = Folder.filePath("tremolynx");
    options.Ticks = [this] { return Now; };
    Form = std::make_unique<TForm1>(options);
    Form->Terminate = [] {};
    Form->MidiOutputPort1->SetSysexLatency(0);
    Form->Timer1->stop();  // the splash would hide the window on its own
    Form->Timer3->stop();
    Movie = std::make_unique<MovieClient>(Form->ShockwaveFlash1->Port());
    ASSERT_TRUE(Movie->WaitForVariables(1));  // "version"
    Movie->Variables.clear();
  }

  void Run(const QString& command, const QString& args = {}) {
    TErrorLog::Guard([&] { Form->ShockwaveFlash1FSCommand(command, args); });
  }

  // "stopRecordSequence" and the text the movie gets for it.
  QString StopRecording() {
    Movie->Variables.clear();
    Run("stopRecordSequence");
    if (!Movie->WaitForVariables(1)) return "(nothing)";
    EXPECT_EQ(Movie->Variables.front().first, "recordSequenceEnd");
    return Movie->Variables.front().second;
  }

  QTemporaryDir Folder;
  uint32_t Now = 1000;
  std::unique_ptr<TForm1> Form;
  std::unique_ptr<MovieClient> Movie;
};

TEST_F(SequenceCommandsTest, RecordingAppendsEachRecordedKindWithItsTimeFromTheStart) {
  Now = 0xFFFFFFF0u;  // the tick count wraps while recording
  Run("recordSequence");
  struct Case {
    uint32_t At;
    uint8_t Status, Data1, Data2;
    QString Expected;  // empty: nothing recorded
  };
  const Case cases[] = {
      {0xFFFFFFFAu, 0x93, 60, 100, Group(0, 10, 3, 60, 100)},
      {0x00000004u, 0x93, 60, 0, Group(1, 20, 3, 60, 0)},  // velocity 0: a release
      {0x00000004u, 0x80, 64, 70, Group(1, 20, 0, 64, 70)},
      {0x00000010u, 0xC5, 10, 3, Group(3, 32, 5, 10, 3)},  // the delivered second byte kept
      {0x00000010u, 0xBF, 7, 20, Group(7, 32, 15, 7, 20)},
      {0x00000011u, 0xE1, 0x12, 0x40, Group(8, 33, 1, 0x12, 0x40)},
      {0x00000012u, 0xD0, 50, 0, {}},   // channel pressure
      {0x00000012u, 0xA0, 60, 50, {}},  // polyphonic pressure
      {0x00000012u, 0xF2, 1, 2, {}},
  };
  QString expected;
  for (const Case& c : cases) {
    Now = c.At;
    ASSERT_TRUE(Inputs[0]->Send(c.Status, c.Data1, c.Data2));
    expected += c.Expected;
  }
  EXPECT_EQ(StopRecording(), expected);
  // Recording is off now; the sequence stays current and unchanged.
  Inputs[0]->Send(0x90, 1, 1);
  EXPECT_EQ(StopRecording(), expected);
  // Nothing of this went to the movie as relay variables: relaying is off.
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

TEST_F(SequenceCommandsTest, ANewRecordingStartsAnEmptySequenceWithItsOwnStartTime) {
  Now = 100;
  Run("recordSequence");
  Now = 150;
  Inputs[0]->Send(0x90, 60, 100);
  Now = 0;  // a start at tick 0 records too
  Run("recordSequence");
  Now = 7;
  Inputs[1]->Send(0x91, 62, 90);
  EXPECT_EQ(StopRecording(), Group(0, 7, 1, 62, 90));
}

TEST_F(SequenceCommandsTest, StopRecordingWithoutASequenceSendsTheEmptyText) {
  EXPECT_EQ(StopRecording(), "");
  Run("recordSequence");
  EXPECT_EQ(StopRecording(), "");
}

// Recording goes on into the sequence a "saveSequence" made current.
TEST_F(SequenceCommandsTest, RecordingAppendsToTheSequenceThatSaveSequenceMadeCurrent) {
  Form->AskSaveFileName = [] { return std::nullopt; };
  Now = 100;
  Run("recordSequence");
  Now = 110;
  Inputs[0]->Send(0x90, 60, 100);
  const QString saved = Group(2, 250, 9, 36, 127, 500);
  Run("saveSequence", "Song," + saved.toLower());
  Now = 300;
  Inputs[0]->Send(0x80, 60, 0);
  EXPECT_EQ(StopRecording(), saved + Group(1, 200, 0, 60, 0));
}

// What a save writes, read back with our own reader: 17 tracks, the title in track 0, each
// channel's events in its own track at ticks of 2.5 ms.
void ExpectSavedFile(const QString& path, const std::string& title, int channelTrack,
                     int32_t noteTick) {
  TMidiData data;
  data.SetFileName(path.toStdString());
  ASSERT_NO_THROW(data.LoadFromFile());
  ASSERT_EQ(data.TrackCount(), 17);
  EXPECT_EQ(data.PPQN(), 180);
  bool named = false;
  for (int32_t i = 0; i < data.Tracks(0)->EventCount(); ++i) {
    const TTrackEvent& e = *data.Tracks(0)->EventAt(i);
    if (e.Event.Status == 0xFF && e.Event.DataBlock[0] == 0x03 && e.DataLength > 1)
      named = std::string(reinterpret_cast<const char*>(e.Event.DataBlock) + 1,
                          e.DataLength - 1u) == title;
  }
  EXPECT_TRUE(named);
  if (channelTrack < 0) return;
  bool found = false;
  const TMidiTrackStream& track = *data.Tracks(channelTrack);
  for (int32_t i = 0; i < track.EventCount(); ++i)
    found |= (track.EventAt(i)->Event.Status & 0xF0) == 0x90 && track.EventAt(i)->Tick == noteTick;
  EXPECT_TRUE(found) << "no note on at tick " << noteTick << " in track " << channelTrack;
}

TEST_F(SequenceCommandsTest, SaveAsksForANameWithTheWindowInFrontAndWritesTheFile) {
  const QString path = Folder.filePath("song.mid");
  bool visibleWhileAsking = false;
  bool timerWhileAsking = false;
  int asked = 0;
  std::optional<QString> answer = path;
  Form->AskSaveFileName = [&] {
    ++asked;
    visibleWhileAsking = Form->isVisible();
    timerWhileAsking = Form->Timer4->isActive() && Form->Timer4->interval() == 200;
    return answer;
  };
  Form->hide();
  Run("saveSequence", "Song," + Group(0, 1000, 9, 36, 100));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(visibleWhileAsking);
  EXPECT_TRUE(timerWhileAsking);
  EXPECT_FALSE(Form->isVisible());
  EXPECT_FALSE(Form->Timer4->isActive());
  ExpectSavedFile(path, "Song", 10, 400);

  // Without a comma: the empty text, a file with the title and no events.
  Run("saveSequence", "Alone");
  ExpectSavedFile(path, "Alone", -1, 0);
  EXPECT_TRUE(ErrorLogLines().isEmpty());

  // Cancelled: nothing is written, the text is still the current sequence.
  QFile::remove(path);
  answer = std::nullopt;
  Run("saveSequence", "Song," + Group(0, 5, 0, 60, 100));
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_EQ(StopRecording(), Group(0, 5, 0, 60, 100));

  // A file that cannot be created: logged, and the window is hidden all the same.
  answer = Folder.filePath("no/such/folder/song.mid");
  Run("saveSequence", "Song," + Group(0, 5, 0, 60, 100));
  EXPECT_EQ(ErrorLogLines().size(), 1);
  EXPECT_FALSE(Form->isVisible());
  EXPECT_FALSE(Form->Timer4->isActive());
}

TEST_F(SequenceCommandsTest, AnUnreadableTextIsLoggedAndNothingIsAskedOrReplaced) {
  int asked = 0;
  Form->AskSaveFileName = [&] {
    ++asked;
    return std::nullopt;
  };
  const QString kept = Group(6, 10, 0, 0, 0, 7);
  Run("saveSequence", "Song," + kept);
  Run("saveSequence", "Song,G" + kept.mid(1));
  Run("saveSequence", "Song," + kept.left(22));
  EXPECT_EQ(asked, 1);
  const QStringList log = ErrorLogLines();
  ASSERT_EQ(log.size(), 2);
  EXPECT_EQ(log[0], "'$G' n'est pas une valeur entière correcte");
  EXPECT_EQ(StopRecording(), kept);
}

// Qt's own save dialog, found among the windows and answered as a user would.
TEST_F(SequenceCommandsTest, TheSaveDialogOverwritesWithoutAskingAndAddsTheSuffix) {
  const QString path = Folder.filePath("tune.mid");
  ASSERT_TRUE(WriteFile(path, "an older file"));
  bool checked = false;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(window);
      if (dialog == nullptr || !dialog->isVisible()) continue;
      answer.stop();
      EXPECT_EQ(dialog->windowTitle(), "Tremolynx");
      EXPECT_EQ(dialog->nameFilters(), QStringList{"Midi Files (*.mid)"});
      EXPECT_EQ(dialog->defaultSuffix(), "mid");
      EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
      EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
      EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
      EXPECT_TRUE(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
      EXPECT_TRUE(Form->isVisible());
      EXPECT_TRUE(Form->Timer4->isActive());
      checked = true;
      dialog->setDirectory(Folder.path());
      dialog->selectFile("tune");
      static_cast<QDialog*>(dialog)->accept();  // as the Save button does
      return;
    }
  });
  answer.start(20);
  Form->hide();
  Run("saveSequence", "Tune," + Group(0, 1000, 2, 60, 100));
  EXPECT_TRUE(checked);
  EXPECT_FALSE(Form->isVisible());
  ExpectSavedFile(path, "Tune", 3, 400);
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

}  // namespace
}  // namespace tremolynx
