// The program's own windows over the program: the splash, the debug window, the dialogs that
// answer the questions to the user, as a user sees them.
#include "windows/program_windows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <vector>

#include "midi/midi_file.h"
#include "support/program_fixture.h"
#include "support/qt_wait.h"
#include "support/test_files.h"
#include "windows/debug_window.h"
#include "windows/dialog_questions.h"
#include "windows/splash.h"

namespace tremolynx {
namespace {

using testing::ErrorLogLines;
using testing::WaitUntil;
using testing::WriteFile;

constexpr char kSite[] = "https://site.example";

// What a user sees of each dialog the program shows, noted as it appears; each is then closed
// (cancelled) as a user would.
class DialogCloser {
 public:
  struct Seen {
    QString title;
    QString text;  // a message box's
    Qt::TextFormat format = Qt::AutoText;
  };

  DialogCloser() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start();
  }

  std::vector<Seen> seen;

 private:
  void Look() {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    Seen what;
    what.title = dialog->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
      what.text = box->text();
      what.format = box->textFormat();
    }
    seen.push_back(what);
    dialog->reject();
  }

  QTimer timer_;
};

// The program with kSite allowed for good in its settings, and its windows hooked into it as the
// program's entry point does.
class ProgramWindowsTest : public ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    const QString settings = folder_.filePath("config.xml");
    ASSERT_TRUE(WriteFile(settings, QStringLiteral("<Configuration><AllowedOrigins><Origin>%1"
                                                   "</Origin></AllowedOrigins></Configuration>")
                                        .arg(kSite)
                                        .toUtf8()));
    Program::Options options;
    options.settings_path = settings;
    StartWindow(std::move(options));
    windows_ = std::make_unique<ProgramWindows>(*program_);
  }

  // The page asks for kSite, which is granted without a question, as it is allowed for good.
  void GrantSite() {
    movie_->Send("requestAccess", kSite);
    ASSERT_TRUE(movie_->WaitForVariables(1));
    ASSERT_EQ(movie_->variables.back(),
              (std::pair<QString, QString>{"access", QString("granted ") + kSite}));
  }

  void TearDown() override {
    windows_.reset();
    ProgramFixture::TearDown();
  }

  Splash& SplashWindow() { return windows_->SplashWindow(); }
  DebugWindow& Debug() { return windows_->Debug(); }
  QListWidget& DebugLines() { return *Debug().findChild<QListWidget*>(); }

  std::unique_ptr<ProgramWindows> windows_;
};

TEST_F(ProgramWindowsTest, CtrlClickOnTheSplashOpensTheDebugWindow) {
  SplashWindow().show();
  auto click = [&](Qt::KeyboardModifiers modifiers) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
                      Qt::LeftButton, modifiers);
    QApplication::sendEvent(&SplashWindow(), &press);
  };
  click(Qt::NoModifier);
  EXPECT_FALSE(Debug().isVisible());
  click(Qt::ControlModifier);
  EXPECT_TRUE(Debug().isVisible());
  Debug().hide();
}

TEST_F(ProgramWindowsTest, TheSplashHidesWhenTheBarReachesAHundred) {
  Splash& splash = SplashWindow();
  splash.show();
  EXPECT_EQ(splash.size(), QSize(273, 105));
  auto* bar = splash.findChild<QProgressBar*>();
  ASSERT_NE(bar, nullptr);
  // The splash's own timer fills the bar; what the user sees at each step is noted.
  std::vector<std::pair<int, bool>> steps;
  QObject::connect(bar, &QProgressBar::valueChanged, bar,
                   [&](int value) { steps.emplace_back(value, splash.isVisible()); });
  ASSERT_TRUE(WaitUntil([&] { return !splash.isVisible(); }, 10000));
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back().first, 100);
  for (const auto& [value, visible] : steps) EXPECT_TRUE(visible) << value;
  EXPECT_EQ(bar->value(), 100);
  // The bar has stopped: shown again, the splash stays.
  splash.show();
  WaitUntil([] { return false; }, 100);
  EXPECT_TRUE(splash.isVisible());
  EXPECT_EQ(bar->value(), 100);
}

TEST_F(ProgramWindowsTest, CommandsAreEchoedWhileTheDebugWindowShows) {
  Run("noSuchCommand", "a,b");
  EXPECT_EQ(DebugLines().count(), 0);

  Run("showDebug");
  EXPECT_TRUE(Debug().isVisible());
  Run("noSuchCommand", "a,b");
  ASSERT_EQ(DebugLines().count(), 1);
  EXPECT_EQ(DebugLines().item(0)->text(), "noSuchCommand : a,b");
  Debug().ClearLines();
  EXPECT_EQ(DebugLines().count(), 0);

  for (int i = 0; i < DebugWindow::kMaxLines + 5; ++i) Run("keepAlive", QString::number(i));
  ASSERT_EQ(DebugLines().count(), DebugWindow::kMaxLines);
  EXPECT_EQ(DebugLines().item(0)->text(), "keepAlive : 5");
  EXPECT_EQ(DebugLines().item(DebugWindow::kMaxLines - 1)->text(), "keepAlive : 1004");
  Debug().hide();
}

// Qt's own save dialog, found among the windows and answered as a user would: it stands on the
// splash, which is kept in front with it while the user picks a name and goes with it; it asks
// before it replaces a file.
TEST_F(ProgramWindowsTest, TheSaveDialogStandsOnTheSplashAndAsksBeforeReplacing) {
  SplashWindow().HoldAt(0);  // the splash would hide on its own
  SplashWindow().hide();
  const QString path = folder_.filePath("tune.mid");
  ASSERT_TRUE(WriteFile(path, "an older file"));
  bool checked = false;
  QString replace_question;
  QTimer replace;  // the question comes up inside the dialog's answer
  QObject::connect(&replace, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    replace.stop();
    replace_question = box->windowTitle() + ": " + box->text();
    box->button(QMessageBox::Yes)->click();
  });
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(window);
      if (dialog == nullptr || !dialog->isVisible()) continue;
      // The replace question is up: its own timer answers it.
      if (QApplication::activeModalWidget() != dialog) return;
      if (!checked) {
        EXPECT_EQ(dialog->windowTitle(), "Tremolynx");
        EXPECT_EQ(dialog->nameFilters(), QStringList{"Midi Files (*.mid)"});
        EXPECT_EQ(dialog->defaultSuffix(), "mid");
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_TRUE(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(dialog->parentWidget(), &SplashWindow());
        EXPECT_TRUE(SplashWindow().isVisible());
        EXPECT_TRUE(windows_->Questions().KeepingSaveDialogInFront());
        EXPECT_EQ(DialogQuestions::kSaveDialogRaisePeriodMs, 200);
        checked = true;
        replace.start(20);
      }
      // Typed into the name field, as a user does (selectFile leaves a field with the focus
      // alone), and again on the next tick while the dialog stays: one that has only just come up
      // may still be loading its folder.
      dialog->setDirectory(folder_.path());
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(name, nullptr);
      name->setText("tune");
      static_cast<QDialog*>(dialog)->accept();  // as the Save button does
      return;
    }
  });
  answer.start(20);
  Run("saveSequence", "Tune,0000003E8023C6400000000");
  answer.stop();
  EXPECT_TRUE(checked);
  EXPECT_EQ(replace_question, "Tremolynx: tune.mid already exists.\nDo you want to replace it?");
  EXPECT_FALSE(SplashWindow().isVisible());
  EXPECT_FALSE(windows_->Questions().KeepingSaveDialogInFront());
  MidiFile saved;
  saved.SetFileName(path.toStdString());
  EXPECT_NO_THROW(saved.LoadFromFile());

  // Cancelled: the splash goes all the same.
  DialogCloser closer;
  Run("saveSequence", "Tune,");
  EXPECT_EQ(closer.seen.size(), 1u);
  EXPECT_FALSE(SplashWindow().isVisible());
  EXPECT_FALSE(windows_->Questions().KeepingSaveDialogInFront());
  EXPECT_TRUE(ErrorLogLines().isEmpty()) << ErrorLogLines().join('|').toStdString();
}

// A site's "alert" is its text, never markup that could hand an address to the desktop or pass
// for a message of the program's own; it appears under the site's name, cut to what a box shows.
TEST_F(ProgramWindowsTest, AnAlertIsPlainTextUnderTheNameOfWhoeverSentIt) {
  GrantSite();
  const QString markup = "<h1>Tremolynx</h1><a href=\"file:///etc\">Update now</a>";
  QStringList lines;
  for (int i = 0; i < 30; ++i) lines << "line " + QString::number(i);
  const QString ellipsis(QChar(0x2026));
  struct Case {
    const char* name;
    QString origin;  // empty: the movie's own
    QString text;
    QString title;
    QString shown;
  };
  const Case cases[] = {
      {"markup of a site", "https://site.example", markup, "https://site.example says:", markup},
      {"markup of the movie", "", markup, "Tremolynx", markup},
      {"as the site is named", "HTTPS://Site.example:443", "hello",
       "https://site.example says:", "hello"},
      {"too long", "https://site.example", QString(1500, 'x'),
       "https://site.example says:", QString(1000, 'x') + ellipsis},
      {"a character cut in half", "", QString(999, 'x') + QString::fromUtf8("\U0001F600yy"),
       "Tremolynx", QString(999, 'x') + ellipsis},
      {"too many lines", "https://site.example", lines.join("\r\n"),
       "https://site.example says:", lines.mid(0, 20).join('\n') + ellipsis},
      {"lines enough", "", lines.mid(0, 20).join('\n') + '\n', "Tremolynx",
       lines.mid(0, 20).join('\n')},
  };
  DialogCloser closer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = closer.seen.size();
    if (c.origin.isEmpty())
      movie_->Send("alert", c.text);
    else
      movie_->SendFrom(c.origin, "alert", c.text);
    ASSERT_TRUE(WaitUntil([&] { return closer.seen.size() > before; }));
    const DialogCloser::Seen& box = closer.seen.back();
    EXPECT_EQ(box.title, c.title);
    EXPECT_EQ(box.format, Qt::PlainText);
    EXPECT_EQ(box.text, c.shown);
  }
  EXPECT_TRUE(ErrorLogLines().isEmpty()) << ErrorLogLines().join('|').toStdString();
}

TEST_F(ProgramWindowsTest, TheSaveDialogNamesTheSiteThatWantsTheFile) {
  GrantSite();
  DialogCloser closer;
  movie_->SendFrom("https://site.example", "saveSequence", "Evening,");
  ASSERT_TRUE(WaitUntil([&] { return closer.seen.size() == 1; }));
  EXPECT_EQ(closer.seen.back().title, "https://site.example wants to save a MIDI file");
  movie_->Send("saveSequence", "Evening,");
  ASSERT_TRUE(WaitUntil([&] { return closer.seen.size() == 2; }));
  EXPECT_EQ(closer.seen.back().title, "Tremolynx");
  EXPECT_TRUE(ErrorLogLines().isEmpty()) << ErrorLogLines().join('|').toStdString();
}

}  // namespace
}  // namespace tremolynx
