// The program as a package installs it: `cmake --install` of this build into a prefix of the
// test's own, then the installed executable started as its desktop entry starts it, for a link.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>

#include "support/loopback.h"
#include "support/movie_client.h"
#include "support/qt_wait.h"
#include "support/test_files.h"
#include "support/x_display.h"

namespace tremolynx {
namespace {

using testing::HttpExchange;
using testing::MovieClient;
using testing::ReadFile;
using testing::WaitUntil;

class InstalledProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(TREMOLYNX_CMAKE,
                  {"--install", TREMOLYNX_BUILD_DIR, "--prefix", root_.filePath("usr")});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().constData();

    // A user of its own: nothing beside the installed executable, every folder of the user's
    // in the test's home, and a bridge port of its own.
    const QDir home(root_.filePath("home"));
    ASSERT_TRUE(home.mkpath(".config") && home.mkpath(".local/state") && home.mkpath(".cache"));
    ASSERT_TRUE(QDir().mkdir(home.filePath("runtime"),
                             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    port_ = testing::FreePort();
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert("HOME", home.path());
    environment_.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    environment_.insert("XDG_STATE_HOME", home.filePath(".local/state"));
    environment_.insert("XDG_CACHE_HOME", home.filePath(".cache"));
    environment_.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
    environment_.insert("QT_QPA_PLATFORM", "offscreen");
    environment_.insert("TREMOLYNX_BRIDGE_PORT", QString::number(port_));
  }

  QString Installed(const QString& path) const { return root_.filePath("usr/" + path); }

  // Starts the installed program as the desktop entry does for a link.
  std::unique_ptr<QProcess> Start(const QString& link) { return StartWith({link}); }
  std::unique_ptr<QProcess> StartWith(const QStringList& arguments) {
    auto program = std::make_unique<QProcess>();
    program->setProcessEnvironment(environment_);
    program->start(Installed("bin/tremolynx"), arguments);
    return program;
  }

  // A desktop: the program on an X display, where Qt's desktop services look for a browser (the
  // offscreen platform has none to offer). False when there is no X server here.
  bool OnADesktop() {
    display_ = std::make_unique<testing::XDisplay>();
    if (!display_->Running()) return false;
    environment_.insert("QT_QPA_PLATFORM", "xcb");
    environment_.insert("DISPLAY", display_->Name());
    for (const char* name : {"BROWSER", "DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                             "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
      environment_.remove(name);
    return true;
  }

  // A browser of the test's own: an xdg-open first on the PATH that notes each address it is
  // given, one per line, in the returned file.
  QString StandInBrowser() {
    const QString folder = root_.filePath("browser");
    const QString opened = root_.filePath("opened");
    EXPECT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(testing::WriteFile(folder + "/xdg-open",
                                   "#!/bin/sh\necho \"$@\" >> '" + opened.toUtf8() + "'\n"));
    QFile::setPermissions(folder + "/xdg-open", QFile::ReadOwner | QFile::ExeOwner);
    environment_.insert("PATH", folder + ":" + environment_.value("PATH"));
    return opened;
  }

  // Waits until the bridge's port serves the page; true when it is the installed movie.
  bool ServesTheInstalledMovie() {
    QByteArray page;
    WaitUntil(
        [&] {
          page = HttpExchange(port_, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
          return page != "refused";
        },
        20000);
    const QByteArray movie = ReadFile(TREMOLYNX_MOVIE);
    EXPECT_TRUE(page.startsWith("HTTP/1.1 200 OK")) << page.left(200).constData();
    return !movie.isEmpty() && page.endsWith(movie);
  }

  QTemporaryDir root_;
  quint16 port_ = 0;
  QProcessEnvironment environment_;
  std::unique_ptr<testing::XDisplay> display_;
};

TEST_F(InstalledProgram, PutsTheProgramTheMovieTheDesktopEntryAndTheManualInPlace) {
  EXPECT_TRUE(QFileInfo(Installed("bin/tremolynx")).isExecutable());
  EXPECT_EQ(ReadFile(Installed("share/tremolynx/flash.swf")), ReadFile(TREMOLYNX_MOVIE));
  EXPECT_EQ(ReadFile(Installed("share/tremolynx/tremolynx.js")), ReadFile(TREMOLYNX_LIBRARY));
  EXPECT_FALSE(ReadFile(TREMOLYNX_LIBRARY).isEmpty());

  const QString entry = Installed("share/applications/tremolynx.desktop");
  const QStringList lines = QString::fromUtf8(ReadFile(entry)).split('\n');
  for (const char* line :
       {"[Desktop Entry]", "Type=Application", "Name=Tremolynx", "Exec=tremolynx --open %u",
        "Icon=tremolynx", "Categories=AudioVideo;Audio;Midi;",
        "MimeType=x-scheme-handler/tremolynx;"})
    EXPECT_TRUE(lines.contains(line)) << line;
  const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
  if (!validator.isEmpty()) {
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(validator, {entry});
    ASSERT_TRUE(validate.waitForFinished());
    EXPECT_EQ(validate.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(validate.readAll()), QString());
  }

  // The manual page, compressed as Debian wants it (gzip -9n): no file name, no time stamp, the
  // most compression.
  const QString manual = Installed("share/man/man1/tremolynx.1.gz");
  const QByteArray compressed = ReadFile(manual);
  ASSERT_GE(compressed.size(), 10);
  EXPECT_EQ(compressed.left(3), QByteArray("\x1f\x8b\x08"));
  EXPECT_EQ(compressed.at(3), 0) << "flags";
  EXPECT_EQ(compressed.mid(4, 4), QByteArray(4, '\0')) << "time stamp";
  EXPECT_EQ(compressed.at(8), 2) << "compression";
  QProcess gunzip;
  gunzip.start("gzip", {"-dc", manual});
  ASSERT_TRUE(gunzip.waitForFinished());
  EXPECT_EQ(gunzip.readAllStandardOutput(), ReadFile(TREMOLYNX_MANUAL_PAGE));

  for (int size : {16, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    const QImage icon(Installed(QString("share/icons/hicolor/%1x%1/apps/tremolynx.png").arg(size)));
    EXPECT_EQ(icon.size(), QSize(size, size));
  }
}

// The copyright file in Debian's machine-readable format, whose license is the text of LICENSE,
// and the changelog, compressed as the manual page is.
TEST_F(InstalledProgram, CarriesTheLicenseAndTheChangelogAsDebianWantsThem) {
  const QString copyright = QString::fromUtf8(ReadFile(Installed("share/doc/tremolynx/copyright")));
  EXPECT_TRUE(copyright.startsWith(
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
  EXPECT_TRUE(
      copyright.contains("\nFiles: *\nCopyright: 2026 The Tremolynx developers\n"
                         "License: Expat\n"));
  // The license paragraph holds the terms one space in, an empty line as " .".
  const qsizetype paragraph = copyright.lastIndexOf("\n\nLicense: Expat\n");
  ASSERT_GE(paragraph, 0);
  QStringList terms;
  for (const QString& line : copyright.mid(paragraph + 17).split('\n', Qt::SkipEmptyParts)) {
    EXPECT_TRUE(line.startsWith(' ')) << line.toStdString();
    terms << (line == " ." ? QString() : line.mid(1));
  }
  const QString license = QString::fromUtf8(ReadFile(TREMOLYNX_LICENSE));
  EXPECT_EQ(terms.join('\n') + '\n', license.mid(license.indexOf("Permission is hereby granted")));

  const QString changelog = Installed("share/doc/tremolynx/changelog.gz");
  const QByteArray compressed = ReadFile(changelog);
  ASSERT_GE(compressed.size(), 10);
  EXPECT_EQ(compressed.mid(3, 6), QByteArray("\0\0\0\0\0\x02", 6)) << "flags, time, compression";
  QProcess gunzip;
  gunzip.start("gzip", {"-dc", changelog});
  ASSERT_TRUE(gunzip.waitForFinished());
  const QByteArray text = gunzip.readAllStandardOutput();
  EXPECT_EQ(text, ReadFile(TREMOLYNX_CHANGELOG));
  // Its newest entry is the version that the package and --version carry.
  EXPECT_TRUE(text.startsWith("tremolynx (" TREMOLYNX_VERSION ") ")) << text.left(40).constData();
}

// The first start serves the movie from share/tremolynx; a second one for the same port, as a
// second click on a link makes, ends at once and without a word, leaving the first alone. The
// lock does not outlive a program that was killed.
TEST_F(InstalledProgram, ServesItsMovieAndASecondStartEndsQuietly) {
  auto first = Start("tremolynx://start");
  ASSERT_TRUE(first->waitForStarted());
  ASSERT_TRUE(ServesTheInstalledMovie());
  auto movie = std::make_unique<MovieClient>(port_);
  ASSERT_TRUE(movie->Connected());
  ASSERT_TRUE(movie->WaitForVariables(1));
  EXPECT_EQ(movie->variables[0], (std::pair<QString, QString>{"version", "9"}));
  // A command puts off the watchdog, however slowly the machine went so far.
  movie->Send("setDomain", "localhost");

  auto second = Start("tremolynx:");
  ASSERT_TRUE(second->waitForFinished(20000));
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_EQ(QString::fromUtf8(second->readAllStandardError()), QString());
  EXPECT_EQ(QString::fromUtf8(second->readAllStandardOutput()), QString());
  EXPECT_EQ(first->state(), QProcess::Running);
  EXPECT_TRUE(movie->Connected());
  EXPECT_TRUE(ServesTheInstalledMovie());

  movie.reset();
  first->kill();
  first->waitForFinished();
  auto third = Start("tremolynx://start");
  ASSERT_TRUE(third->waitForStarted());
  EXPECT_TRUE(ServesTheInstalledMovie());
  movie = std::make_unique<MovieClient>(port_);
  ASSERT_TRUE(movie->Connected());
  movie->Send("Quit");
  ASSERT_TRUE(third->waitForFinished(20000));
  EXPECT_EQ(third->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(third->exitCode(), 0);

  // The error log would be beside the executable here (the prefix can be written), or else in
  // the user's state folder.
  EXPECT_FALSE(QFile::exists(Installed("bin/tremolynx.log")));
  EXPECT_FALSE(QFile::exists(root_.filePath("home/.local/state/Tremolynx/tremolynx.log")));
}

// Started by a user ("--open", as the menu entry and scripts/run do), the program opens its page in
// the browser once it serves it, and a second such start brings the page back; a start for a link,
// or without the option, opens nothing.
TEST_F(InstalledProgram, OpensItsPageInTheBrowserForAUsersStartOnly) {
  if (!OnADesktop()) GTEST_SKIP() << "no Xvfb here";
  const QString opened = StandInBrowser();
  const QByteArray page = "http://127.0.0.1:" + QByteArray::number(port_) + "/\n";
  const auto opened_text = [&] { return QFile::exists(opened) ? ReadFile(opened) : QByteArray(); };

  for (const QStringList& arguments : {QStringList{}, QStringList{"--open", "tremolynx://start"}}) {
    auto program = StartWith(arguments);
    ASSERT_TRUE(program->waitForStarted());
    ASSERT_TRUE(ServesTheInstalledMovie());
    WaitUntil([] { return false; }, 1000);  // time for a browser that should not come
    EXPECT_EQ(opened_text(), QByteArray()) << arguments.join(' ').toStdString();
    program->kill();
    program->waitForFinished();
  }

  auto first = StartWith({"--open"});
  ASSERT_TRUE(first->waitForStarted());
  ASSERT_TRUE(WaitUntil([&] { return opened_text() == page; }, 20000)) << opened_text().constData();
  auto second = StartWith({"--open"});
  ASSERT_TRUE(second->waitForFinished(20000));
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_TRUE(WaitUntil([&] { return opened_text() == page + page; }, 20000));
  EXPECT_EQ(first->state(), QProcess::Running);
  first->kill();
  first->waitForFinished();
}

// With no browser to open, the log says where the page is.
TEST_F(InstalledProgram, SaysWhereThePageIsWhenNoBrowserOpens) {
  if (!OnADesktop()) GTEST_SKIP() << "no Xvfb here";
  environment_.insert("PATH", root_.filePath("nothing"));
  auto program = StartWith({"--open"});
  ASSERT_TRUE(program->waitForStarted());
  const QString log = Installed("bin/tremolynx.log");
  const QString expected =
      "No browser could be opened for the page: open http://127.0.0.1:" + QString::number(port_) +
      "/ in one\n";
  // The log exists a moment before its line is in it.
  const auto logged = [&] {
    return QFile::exists(log) ? QString::fromUtf8(ReadFile(log)) : QString();
  };
  WaitUntil([&] { return logged() == expected; }, 20000);
  EXPECT_EQ(logged(), expected);
  program->kill();
  program->waitForFinished();
}

}  // namespace
}  // namespace tremolynx
