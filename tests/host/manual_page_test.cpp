// The manual page as man reads it, beside what the real executable's help says.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include "support/test_files.h"

namespace tremolynx {
namespace {

using testing::ReadFile;

// man formats the page as lintian checks it, and says nothing about it: no unknown macro or
// escape, no line it cannot break.
TEST(ManualPage, ReadsWithoutAWarningFromMan) {
  const QString man = QStandardPaths::findExecutable("man");
  if (man.isEmpty()) GTEST_SKIP() << "no man here";
  QProcess reader;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("LC_ALL", "C.UTF-8");
  environment.insert("MANWIDTH", "80");
  reader.setProcessEnvironment(environment);
  reader.start(man, {"--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", TREMOLYNX_MANUAL_PAGE});
  ASSERT_TRUE(reader.waitForFinished(60000));
  EXPECT_EQ(reader.exitCode(), 0);
  EXPECT_EQ(QString::fromUtf8(reader.readAllStandardError()), QString());
  EXPECT_FALSE(reader.readAllStandardOutput().isEmpty());
}

// Whatever option or variable the help names, the manual page describes too.
TEST(ManualPage, NamesEveryOptionAndVariableOfTheHelp) {
  QProcess program;
  program.start(TREMOLYNX_EXECUTABLE, {"--help"});
  ASSERT_TRUE(program.waitForFinished(20000));
  const QString help = QString::fromLocal8Bit(program.readAllStandardOutput());
  ASSERT_EQ(program.exitCode(), 0);

  QSet<QString> names;
  const QRegularExpression option(R"((?:^  |, )(--?[a-z][a-z-]*))",
                                  QRegularExpression::MultilineOption);
  for (const auto& match : option.globalMatch(help)) names << match.captured(1);
  for (const auto& match : QRegularExpression(R"(\bTREMOLYNX_[A-Z_]+)").globalMatch(help))
    names << match.captured(0);
  EXPECT_TRUE(names.contains("--open") && names.contains("-h") &&
              names.contains("TREMOLYNX_BRIDGE_PORT"))
      << QStringList(names.values()).join(' ').toStdString();

  // The page writes a minus as "\-", so that it stays one when copied.
  const QString page = QString::fromUtf8(ReadFile(TREMOLYNX_MANUAL_PAGE));
  for (const QString& name : names) {
    QString written = name;
    written.replace("-", "\\-");
    EXPECT_TRUE(page.contains(written)) << written.toStdString();
  }
}

}  // namespace
}  // namespace tremolynx
