/*
 * Checks how MoviePath picks a movie from the executable's path, by running it against a temporary
 * directory tree for each mix of movies present.
 */
#include "host/base/paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "support/test_files.h"

namespace tremolynx {
namespace {

// A prefix with bin/ and share/tremolynx/; each case puts movies in some of the places.
TEST(MoviePath, PrefersTheMovieBesideTheExecutableThenTheInstalledOne) {
  struct Case {
    bool beside, installed;
    const char* expected;
  };
  // With neither movie present, the path beside the executable is still expected, though no file
  // is there.
  for (const Case& c :
       {Case{true, true, "bin/flash.swf"}, Case{false, true, "share/tremolynx/flash.swf"},
        Case{true, false, "bin/flash.swf"}, Case{false, false, "bin/flash.swf"}}) {
    SCOPED_TRACE(::testing::Message() << "beside " << c.beside << ", installed " << c.installed);
    // A new directory each round: the first case's bin/flash.swf would otherwise still be there in
    // the second, which expects the installed one.
    QTemporaryDir prefix;
    const QDir root(prefix.path());
    ASSERT_TRUE(root.mkpath("bin") && root.mkpath("share/tremolynx"));
    if (c.beside) {
      ASSERT_TRUE(testing::WriteFile(root.filePath("bin/flash.swf"), "beside"));
    }
    if (c.installed) {
      ASSERT_TRUE(testing::WriteFile(root.filePath("share/tremolynx/flash.swf"), "installed"));
    }
    // No file is ever created at bin/tremolynx; only its path is passed.
    EXPECT_EQ(MoviePath(root.filePath("bin/tremolynx")).toStdString(),
              root.filePath(c.expected).toStdString());
  }
}

}  // namespace
}  // namespace tremolynx
