#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include "host/download_rule.h"
#include "host/downloader.h"
#include "support/test_files.h"
#include "support/test_http_server.h"

namespace tremolynx {
namespace {

using testing::ReadFile;
using testing::TestHttpServer;
using testing::WriteFile;

TEST(DownloadRule, AcceptsOnlyTheDomainsOwnHost) {
  struct Case {
    const char* Domain;
    const char* Address;
    bool Allowed;
  };
  const Case cases[] = {
      {"example.com", "http://example.com/songs/a.mid", true},
      {"example.com", "http://EXAMPLE.com/a.mid", true},
      {"Example.COM", "http://example.com/a.mid", true},
      {"example.com", "https://example.com/a.mid", true},
      {"example.com", "http://example.com:8080/a.mid", true},
      {"example.com", "http://example.com@evil.example/x.mid", false},
      {"example.com", "http://example.com.evil.example/x.mid", false},
      {"example.com", "http://user:pw@example.com/x.mid", false},
      {"example.com", "http://evil.example/example.com/x.mid", false},
      {"example.com", "HTTP://example.com/a.mid", false},
      {"example.com", "ftp://example.com/a.mid", false},
      {"example.com", "/home/user/a.mid", false},
      {"example.com", "http://", false},
      {"example.com:8080", "http://example.com:8080/a.mid", true},
      {"example.com:8080", "http://example.com/a.mid", false},
      {"example.com:80", "http://example.com/a.mid", true},
      {"", "http://anything.example/a.mid", true},
      {"", "https://anything.example/a.mid", true},
      {"", "/home/user/a.mid", false},
      {"", "file:///home/user/a.mid", false},
      {"localhost", "/home/user/a.mid", true},
      {"localhost", "file:///home/user/a.mid", true},
      {"localhost", "http://anywhere.example/a.mid", true},
      {"LOCALHOST", "/home/user/a.mid", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsDownloadAllowed(c.Address, c.Domain), c.Allowed) << c.Domain << " " << c.Address;
}

TEST(DownloadRule, PutsTheBaseInFrontOfPlainNames) {
  EXPECT_EQ(ResolveMidiFileAddress("a.mid", "http://example.com/songs/"),
            "http://example.com/songs/a.mid");
  EXPECT_EQ(ResolveMidiFileAddress("a.mid", "http://example.com/songs"),
            "http://example.com/songsa.mid");
  EXPECT_EQ(ResolveMidiFileAddress("http://other.example/b.mid", "http://example.com/"),
            "http://other.example/b.mid");
  EXPECT_EQ(ResolveMidiFileAddress("/tmp/c.mid", ""), "/tmp/c.mid");
}

class DownloaderTest : public ::testing::Test {
 protected:
  std::optional<QString> Fetch(const QString& address, TDownloader::Limits limits = {}) {
    TDownloader downloader(Cache.path(), limits);
    return downloader.Fetch(address.toStdString(), [this](const std::string& target) {
      RedirectTargets.push_back(target);
      return target.find("forbidden") == std::string::npos;
    });
  }
  size_t CachedFiles() const { return QDir(Cache.path()).entryList(QDir::Files).size(); }

  QTemporaryDir Cache;
  TestHttpServer Server;
  std::vector<std::string> RedirectTargets;
};

TEST_F(DownloaderTest, FetchesIntoTheCacheKeepingTheFilesExtension) {
  Server.Serve("/songs/tune.RMI", "RIFF bytes");
  const auto path = Fetch(Server.Url("/songs/tune.RMI"));
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(path->startsWith(Cache.path()));
  EXPECT_TRUE(path->endsWith("tune.RMI"));
  EXPECT_EQ(ReadFile(*path), "RIFF bytes");
}

TEST_F(DownloaderTest, FailuresLeaveNothingBehind) {
  Server.Status("/gone.mid", 404);
  Server.Status("/broken.mid", 500);
  Server.Serve("/huge.mid", QByteArray(5000, 'x'));
  TDownloader::Limits small;
  small.MaxBytes = 1000;
  EXPECT_FALSE(Fetch(Server.Url("/gone.mid")));
  EXPECT_FALSE(Fetch(Server.Url("/broken.mid")));
  EXPECT_FALSE(Fetch(Server.Url("/huge.mid"), small));
  EXPECT_FALSE(Fetch("http://127.0.0.1:1/closed.mid"));
  EXPECT_EQ(CachedFiles(), 0u);
}

TEST_F(DownloaderTest, AStalledServerTimesOut) {
  Server.Stall("/slow.mid");
  TDownloader::Limits impatient;
  impatient.StallTimeoutMs = 300;
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(Fetch(Server.Url("/slow.mid"), impatient));
  EXPECT_LT(timer.elapsed(), 30000);  // a bound on a broken timeout, not a speed test
}

TEST_F(DownloaderTest, RedirectsAreFollowedOnlyWhereAllowed) {
  Server.Serve("/real.mid", "MThd");
  Server.Redirect("/moved.mid", Server.Url("/real.mid").toUtf8());
  Server.Redirect("/sneaky.mid", Server.Url("/forbidden/real.mid").toUtf8());
  Server.Serve("/forbidden/real.mid", "MThd");
  const auto moved = Fetch(Server.Url("/moved.mid"));
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(ReadFile(*moved), "MThd");
  EXPECT_FALSE(Fetch(Server.Url("/sneaky.mid")));
  EXPECT_EQ(Server.Requests.count("/forbidden/real.mid"), 0);
  EXPECT_EQ(RedirectTargets.size(), 2u);
}

TEST_F(DownloaderTest, LocalFilesAreReadInPlace) {
  QTemporaryDir folder;
  const QString path = folder.filePath("local.mid");
  ASSERT_TRUE(WriteFile(path, "MThd"));
  EXPECT_EQ(Fetch(path), path);
  EXPECT_EQ(Fetch(QUrl::fromLocalFile(path).toString()), path);
  EXPECT_FALSE(Fetch(folder.filePath("missing.mid")));
  EXPECT_FALSE(Fetch(folder.path()));
  EXPECT_EQ(CachedFiles(), 0u);
}

}  // namespace
}  // namespace tremolynx
