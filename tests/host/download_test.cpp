/*
 * Covers which addresses may be downloaded and what a download does once allowed. The plain rules
 * are checked as tables of address and verdict, and the site rule runs against a scripted
 * resolver, so its tests need no DNS. The downloader tests talk to a test HTTP server through a
 * fixture that keeps its cache in a temporary folder. A rule can carry two functions: one judges
 * an address, the other names the IP address to connect to for a host.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include "host/downloads/download_rule.h"
#include "host/downloads/downloader.h"
#include "support/qt_wait.h"
#include "support/test_fifo.h"
#include "support/test_files.h"
#include "support/test_http_server.h"

namespace tremolynx {
namespace {

using testing::ReadFile;
using testing::TestFifo;
using testing::TestHttpServer;
using testing::WaitUntil;
using testing::WriteFile;

TEST(DownloadRule, AcceptsOnlyTheDomainsOwnHost) {
  struct Case {
    const char* domain;
    const char* address;
    bool allowed;
  };
  // A domain without a port also accepts port 8080, while one with a port must match it, counting
  // 80 as the default of http. An empty domain opens http and https but no local files; localhost,
  // in lower case, opens local files as well.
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
    EXPECT_EQ(IsDownloadAllowed(c.address, c.domain), c.allowed) << c.domain << " " << c.address;
}

// The base is joined as plain text with no slash added, so a base ending in /songs gives
// songsa.mid. A full http address ignores the base.
TEST(DownloadRule, PutsTheBaseInFrontOfPlainNames) {
  EXPECT_EQ(ResolveMidiFileAddress("a.mid", "http://example.com/songs/"),
            "http://example.com/songs/a.mid");
  EXPECT_EQ(ResolveMidiFileAddress("a.mid", "http://example.com/songs"),
            "http://example.com/songsa.mid");
  EXPECT_EQ(ResolveMidiFileAddress("http://other.example/b.mid", "http://example.com/"),
            "http://other.example/b.mid");
  EXPECT_EQ(ResolveMidiFileAddress("/tmp/c.mid", ""), "/tmp/c.mid");
}

// A resolver answering from `answers`, one list per call in turn (the last one again when they run
// out), and counting the calls in `calls`.
HostResolver ScriptedResolver(std::vector<QStringList> answers, int& calls) {
  // The lambda owns its answers but refers to the caller's counter, so the counter must outlive
  // the resolver, and setting it to 0 restarts the script. There must be at least one list: with
  // two, calls 0, 1 and 2 pick lists 0, 1 and 1.
  return [answers = std::move(answers), &calls](const QString&) {
    const QStringList& texts = answers[std::min<size_t>(calls, answers.size() - 1)];
    ++calls;
    QList<QHostAddress> addresses;
    for (const QString& text : texts) addresses.push_back(QHostAddress(text));
    return addresses;
  };
}

TEST(SiteDownloadRule, LoadsFromTheSitesOwnOriginAtPublicAddressesOnly) {
  enum class Outcome { kAllowed, kNotTheOrigin, kNotPublic };
  using enum Outcome;
  struct Case {
    const char* origin;
    const char* address;
    QStringList resolves_to;  // what the site's host name resolves to
    Outcome outcome;
  };
  const QStringList kPublic = {"93.184.216.34"};
  const Case cases[] = {
      {"https://site.example", "https://site.example/songs/a.mid", kPublic, kAllowed},
      {"https://site.example", "https://SITE.example:443/a.mid", kPublic, kAllowed},
      {"https://site.example", "http://site.example/a.mid", kPublic, kNotTheOrigin},
      {"http://site.example", "https://site.example/a.mid", kPublic, kNotTheOrigin},
      {"https://site.example", "https://site.example:8443/a.mid", kPublic, kNotTheOrigin},
      {"https://site.example:8443", "https://site.example/a.mid", kPublic, kNotTheOrigin},
      {"https://site.example", "https://other.example/a.mid", kPublic, kNotTheOrigin},
      {"https://site.example", "https://site.example.evil.example/a.mid", kPublic, kNotTheOrigin},
      {"https://site.example", "https://user@site.example/a.mid", kPublic, kNotTheOrigin},
      {"https://site.example", "/home/user/a.mid", kPublic, kNotTheOrigin},
      {"https://site.example", "file:///home/user/a.mid", kPublic, kNotTheOrigin},
      {"https://site.example", "HTTPS://site.example/a.mid", kPublic, kNotTheOrigin},
      // A name of the site answering with the user's own machine or network.
      {"https://site.example", "https://site.example/a.mid", {"10.1.2.3"}, kNotPublic},
      {"https://site.example", "https://site.example/a.mid", {"172.16.0.1"}, kNotPublic},
      {"https://site.example", "https://site.example/a.mid", {"172.31.255.254"}, kNotPublic},
      {"https://site.example", "https://site.example/a.mid", {"192.168.1.1"}, kNotPublic},
      {"https://site.example", "https://site.example/a.mid", {"169.254.169.254"}, kNotPublic},
      {"https://site.example", "https://site.example/a.mid", {"127.0.0.1"}, kNotPublic},
      {"https://site.example", "https://site.example/a.mid", {"127.255.0.9"}, kNotPublic},
      {"https://site.example", "https://site.example/a.mid", {"0.0.0.0"}, kNotPublic},
      {"https://site.example", "https://site.example/a.mid", {"100.64.0.1"}, kNotPublic},
      {"https://site.example", "https://site.example/a.mid", {"::1"}, kNotPublic},
      {"https://site.example", "https://site.example/a.mid", {"::"}, kNotPublic},
      {"https://site.example", "https://site.example/a.mid", {"fe80::1"}, kNotPublic},
      {"https://site.example", "https://site.example/a.mid", {"fd12:3456::1"}, kNotPublic},
      {"https://site.example", "https://site.example/a.mid", {"::ffff:127.0.0.1"}, kNotPublic},
      {"https://site.example", "https://site.example/a.mid", {"::ffff:192.168.0.1"}, kNotPublic},
      {"https://site.example", "https://site.example/a.mid", {"::ffff:10.0.0.1"}, kNotPublic},
      // NAT64 and 6to4 addresses reach the IPv4 address they carry.
      {"https://site.example", "https://site.example/a.mid", {"64:ff9b::c0a8:101"}, kNotPublic},
      {"https://site.example", "https://site.example/a.mid", {"64:ff9b::7f00:1"}, kNotPublic},
      {"https://site.example", "https://site.example/a.mid", {"2002:a00:1::1"}, kNotPublic},
      {"https://site.example", "https://site.example/a.mid", {"2002:c0a8:101::"}, kNotPublic},
      {"https://site.example", "https://site.example/a.mid", {"64:ff9b:1::5db8:d822"}, kNotPublic},
      {"https://site.example",
       "https://site.example/a.mid",
       {"93.184.216.34", "10.0.0.1"},
       kNotPublic},
      // Public addresses, some just outside the private blocks.
      {"https://site.example", "https://site.example/a.mid", {"172.32.0.1"}, kAllowed},
      {"https://site.example", "https://site.example/a.mid", {"11.0.0.1"}, kAllowed},
      {"https://site.example", "https://site.example/a.mid", {"2606:2800:220:1::1"}, kAllowed},
      {"https://site.example", "https://site.example/a.mid", {"::ffff:93.184.216.34"}, kAllowed},
      {"https://site.example", "https://site.example/a.mid", {"64:ff9b::5db8:d822"}, kAllowed},
      {"https://site.example", "https://site.example/a.mid", {"2002:5db8:d822::1"}, kAllowed},
      // A name that does not resolve is no refusal: its download fails.
      {"https://site.example", "https://site.example/a.mid", {}, kAllowed},
      // A site at a non-public address loads from itself.
      {"http://127.0.0.1:8000", "http://127.0.0.1:8000/a.mid", {}, kAllowed},
      {"http://192.168.1.5", "http://192.168.1.5/a.mid", {}, kAllowed},
      {"http://[::1]:8000", "http://[::1]:8000/a.mid", {}, kAllowed},
      {"http://[fe80::1]", "http://[fe80::1]/a.mid", {}, kAllowed},
      {"http://localhost:8000", "http://localhost:8000/a.mid", {"::1", "127.0.0.1"}, kAllowed},
      {"http://localhost:8000", "http://localhost:8000/a.mid", {"192.168.1.5"}, kNotPublic},
      {"http://127.0.0.1:8000", "http://127.0.0.2:8000/a.mid", {}, kNotTheOrigin},
      {"http://192.168.1.5", "http://192.168.1.6/a.mid", {}, kNotTheOrigin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " " + c.address + " " +
                 c.resolves_to.join(',').toStdString());
    int calls = 0;
    const SiteDownloadRule rule(c.origin, ScriptedResolver({c.resolves_to}, calls));
    const std::optional<std::string> refusal = rule.Refusal(c.address);
    switch (c.outcome) {
      case kAllowed:
        EXPECT_EQ(refusal, std::nullopt);
        break;
      case kNotTheOrigin:
        EXPECT_EQ(refusal, "only addresses of " + std::string(c.origin) + " may be loaded");
        break;
      case kNotPublic:
        ASSERT_TRUE(refusal);
        EXPECT_NE(refusal->find(" resolves to " + c.resolves_to.last().toStdString() + ", "),
                  std::string::npos)
            << *refusal;
        break;
    }
    EXPECT_EQ(rule.ForDownloader()(c.address), c.outcome == kAllowed);
    EXPECT_LE(calls, 1);  // an address in the origin is never resolved, a name at most once
  }
}

// However a name's answers change, the rule keeps the first: what it checked is where the
// download connects, one IPv4 address where there is one.
TEST(SiteDownloadRule, ResolvesOnceAndRoutesToTheAddressItChecked) {
  const std::string address = "https://site.example/a.mid";
  int calls = 0;
  const SiteDownloadRule rebound("https://site.example",
                                 ScriptedResolver({{"93.184.216.34"}, {"127.0.0.1"}}, calls));
  const Downloader::Rule for_downloader = rebound.ForDownloader();
  EXPECT_TRUE(for_downloader(address));
  EXPECT_EQ(rebound.Refusal(address), std::nullopt);
  // The route hands out the checked address instead of leaving the name to be looked up again; a
  // host other than the site's gets none.
  EXPECT_EQ(for_downloader.ConnectionRoute()("site.example"), QHostAddress("93.184.216.34"));
  EXPECT_EQ(for_downloader.ConnectionRoute()("other.example"), std::nullopt);
  EXPECT_EQ(calls, 1);

  calls = 0;
  // The order is turned round: the first answer is refused, and the public one that would follow
  // must not reverse that.
  const SiteDownloadRule local_first("https://site.example",
                                     ScriptedResolver({{"127.0.0.1"}, {"93.184.216.34"}}, calls));
  EXPECT_TRUE(local_first.Refusal(address));
  EXPECT_FALSE(local_first.ForDownloader()(address));
  EXPECT_EQ(local_first.Route("site.example"), std::nullopt);
  EXPECT_EQ(calls, 1);

  calls = 0;
  const SiteDownloadRule dual("https://site.example",
                              ScriptedResolver({{"2606:2800:220:1::1", "93.184.216.34"}}, calls));
  EXPECT_EQ(dual.Route("site.example"), QHostAddress("93.184.216.34"));
}

class DownloaderTest : public ::testing::Test {
 protected:
  // Makes a new Downloader on each call, so successive fetches share only the cache folder. The
  // rule refuses targets containing "forbidden" and notes each one it is asked about; it is asked
  // about redirects, not about the starting address.
  std::optional<QString> Fetch(const QString& address, Downloader::Limits limits = {}) {
    Downloader downloader(cache_.path(), limits);
    return downloader.Fetch(address.toStdString(), [this](const std::string& target) {
      redirect_targets_.push_back(target);
      return target.find("forbidden") == std::string::npos;
    });
  }
  // Every file in the cache, temporary ones included.
  QStringList CachedFiles() const {
    return QDir(cache_.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  }

  QTemporaryDir cache_;
  TestHttpServer server_;
  std::vector<std::string> redirect_targets_;
};

TEST_F(DownloaderTest, FetchesIntoTheCacheKeepingTheFilesExtension) {
  server_.Serve("/songs/tune.RMI", "RIFF bytes");
  const auto path = Fetch(server_.Url("/songs/tune.RMI"));
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(path->startsWith(cache_.path()));
  EXPECT_TRUE(path->endsWith("tune.RMI"));
  EXPECT_EQ(ReadFile(*path), "RIFF bytes");
}

// The failures come at different stages: an error status, a body over the limit, a refused
// connection and a body that ends early. One look at the cache at the end is enough, as a leftover
// of an earlier fetch would still be there.
TEST_F(DownloaderTest, FailuresLeaveNothingBehind) {
  server_.Status("/gone.mid", 404);
  server_.Status("/broken.mid", 500);
  server_.Serve("/huge.mid", QByteArray(5000, 'x'));
  server_.Truncate("/cut.mid", "MThd", 1000);
  Downloader::Limits small;
  small.max_bytes = 1000;
  EXPECT_FALSE(Fetch(server_.Url("/gone.mid")));
  EXPECT_FALSE(Fetch(server_.Url("/broken.mid")));
  EXPECT_FALSE(Fetch(server_.Url("/huge.mid"), small));
  EXPECT_FALSE(Fetch("http://127.0.0.1:1/closed.mid"));
  EXPECT_FALSE(Fetch(server_.Url("/cut.mid")));
  EXPECT_EQ(CachedFiles(), QStringList());
}

// The target must still read "old" after each failure, so the new bytes cannot be written straight
// over it.
TEST_F(DownloaderTest, DownloadToFileReplacesTheFileOnlyWithAWholeAnswerAndReportsProgress) {
  const QByteArray body(300 * 1024, 'n');
  server_.Serve("/new", body);
  server_.Status("/gone", 404);
  server_.Truncate("/cut", "half", 1000);
  const QString target = cache_.filePath("program");
  ASSERT_TRUE(WriteFile(target, "old"));
  Downloader downloader(cache_.filePath("unused"));
  const auto anywhere = [](const std::string&) { return true; };
  std::vector<std::pair<qint64, qint64>> reports;
  const auto record = [&](qint64 received, qint64 total) { reports.emplace_back(received, total); };

  for (const char* path : {"/gone", "/cut"}) {
    EXPECT_FALSE(
        downloader.DownloadToFile(server_.Url(path).toStdString(), target, anywhere, record));
    EXPECT_EQ(ReadFile(target), "old") << path;
  }
  // Unlike Fetch, which accepts local files, this call refuses a file address even when the rule
  // allows it.
  EXPECT_FALSE(downloader.DownloadToFile("file:///etc/hostname", target, anywhere, record));
  EXPECT_EQ(CachedFiles(), QStringList{"program"});

  reports.clear();
  ASSERT_TRUE(
      downloader.DownloadToFile(server_.Url("/new").toStdString(), target, anywhere, record));
  EXPECT_EQ(ReadFile(target), body);
  ASSERT_FALSE(reports.empty());
  // The last report must show completion: 300 * 1024 is 307200 bytes received of 307200. Earlier
  // reports may repeat a count but not fall back.
  EXPECT_EQ(reports.back(), std::make_pair(body.size(), body.size()));
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_LE(reports[i - 1].first, reports[i].first);
}

// The limit is inclusive: ten bytes pass a limit of 10 and fail one of 9. It comes with the call,
// not from the Downloader's Limits.
TEST_F(DownloaderTest, DownloadBytesKeepsToItsOwnLimit) {
  server_.Serve("/small", "0123456789");
  Downloader downloader(cache_.path());
  const auto anywhere = [](const std::string&) { return true; };
  EXPECT_EQ(downloader.DownloadBytes(server_.Url("/small").toStdString(), anywhere, 10),
            QByteArray("0123456789"));
  EXPECT_FALSE(downloader.DownloadBytes(server_.Url("/small").toStdString(), anywhere, 9));
  EXPECT_FALSE(downloader.DownloadBytes(server_.Url("/missing").toStdString(), anywhere, 10));
}

TEST_F(DownloaderTest, AStalledServerTimesOut) {
  server_.Stall("/slow.mid");
  Downloader::Limits impatient;
  impatient.stall_timeout_ms = 300;
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(Fetch(server_.Url("/slow.mid"), impatient));
  EXPECT_LT(timer.elapsed(), 30000);  // a bound on a broken timeout, not a speed test
}

TEST_F(DownloaderTest, ATricklingServerMeetsTheOverallLimit) {
  // One byte every 50 ms, then the end of the body after 20 s: by then the download must be over.
  server_.Trickle("/drip.mid", 50, 400);
  // The stall timeout is 60 s and bytes keep arriving anyway, so only the overall limit can end
  // this early: after 500 ms about ten of the 400 bytes have come.
  Downloader::Limits limits;
  limits.stall_timeout_ms = 60000;
  limits.overall_timeout_ms = 500;
  EXPECT_FALSE(Fetch(server_.Url("/drip.mid"), limits));
  EXPECT_EQ(server_.requests, QVector<QByteArray>{"/drip.mid"});
  EXPECT_EQ(CachedFiles(), QStringList());
}

TEST_F(DownloaderTest, AnAnnouncedLengthOverTheLimitIsRefusedAtTheHeaders) {
  server_.DeclareLength("/huge.mid", 1'000'000'000);
  // Both timeouts lie past the 30 s bound, so neither can be what ends the fetch in time.
  // max_bytes keeps its default, which the announced 1,000,000,000 bytes must exceed.
  Downloader::Limits patient;
  patient.stall_timeout_ms = 60000;
  patient.overall_timeout_ms = 60000;
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(Fetch(server_.Url("/huge.mid"), patient));
  EXPECT_LT(timer.elapsed(), 30000);  // the body never comes: only the headers can end it
  EXPECT_EQ(CachedFiles(), QStringList());
}

TEST_F(DownloaderTest, AnAnswerWithoutLengthStopsAtTheLimit) {
  // Without an announced length the headers cannot reveal the size, so the limit has to be kept by
  // counting bytes as they arrive, with chunked framing and without.
  for (const bool chunked : {false, true}) {
    const QByteArray path = chunked ? "/chunked.mid" : "/flood.mid";
    server_.Flood(path, chunked);
    Downloader::Limits limits;
    limits.max_bytes = 4 * 1024 * 1024;
    EXPECT_FALSE(Fetch(server_.Url(path), limits)) << path.constData();
    // Waits for the client to be gone, as the server's count may still grow while it is connected.
    EXPECT_TRUE(WaitUntil([&] { return server_.StreamClientsGone(); })) << path.constData();
    // The server can get ahead of the limit only by what the sockets' buffers hold (a few MiB on
    // loopback); a client that lets Qt read on without bound takes hundreds.
    EXPECT_GT(server_.streamed_bytes, limits.max_bytes);
    EXPECT_LT(server_.streamed_bytes, limits.max_bytes + 32 * 1024 * 1024) << path.constData();
    EXPECT_EQ(CachedFiles(), QStringList());
    // The second round must not start from the first one's bytes.
    server_.streamed_bytes = 0;
  }
}

TEST_F(DownloaderTest, TheCacheKeepsItsLimitsRemovingTheOldestButNeverTheNewFile) {
  struct Case {
    const char* name;
    int max_files;
    qint64 max_bytes;
    std::vector<int> old_sizes;  // oldest first
    QStringList left;
  };
  // Too many files: four old and one new make five, so the two oldest go to reach 3. Too many
  // bytes: 600 + 300 + 300 + 200 is 1400, and dropping old0 brings it to 800, under 1000. In the
  // third case even the new 200 bytes exceed 50, yet that file stays, since the caller is given
  // its path.
  const Case cases[] = {
      {"too many files", 3, 1'000'000, {10, 10, 10, 10}, {"old2", "old3", "tune.mid"}},
      {"too many bytes", 32, 1000, {600, 300, 300}, {"old1", "old2", "tune.mid"}},
      {"the new file alone too big", 32, 50, {10, 10}, {"tune.mid"}},
      {"within both", 32, 1'000'000, {10, 10}, {"old0", "old1", "tune.mid"}},
  };
  server_.Serve("/tune.mid", QByteArray(200, 'm'));
  for (const Case& c : cases) {
    // Files left by one case would count against the limits of the next.
    QDir(cache_.path()).removeRecursively();
    QDir().mkpath(cache_.path());
    const QDateTime now = QDateTime::currentDateTime();
    for (size_t i = 0; i < c.old_sizes.size(); ++i) {
      QFile old(cache_.filePath(QStringLiteral("old%1").arg(i)));
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      old.write(QByteArray(c.old_sizes[i], 'o'));
      old.flush();  // a write still buffered would set the time to now on close
      // Puts old0 ten hours back, old1 nine and so on, so the age order does not depend on how
      // quickly the files were written. i must not pass 10, as 10 - i is unsigned.
      old.setFileTime(now.addSecs(-3600 * qint64(10 - i)), QFileDevice::FileModificationTime);
    }
    Downloader::Limits limits;
    limits.max_cache_files = c.max_files;
    limits.max_cache_bytes = c.max_bytes;
    const auto fetched = Fetch(server_.Url("/tune.mid"), limits);
    ASSERT_TRUE(fetched.has_value()) << c.name;
    EXPECT_EQ(ReadFile(*fetched), QByteArray(200, 'm')) << c.name;
    QStringList left = CachedFiles();
    // Cached names start with 16 hex digits and a dash. These are removed to compare the rest, and
    // the list is sorted again because the prefix had decided its order.
    left.replaceInStrings(QRegularExpression("^[0-9a-f]{16}-"), "");
    left.sort();
    EXPECT_EQ(left, c.left) << c.name;
  }
}

TEST_F(DownloaderTest, RedirectsAreFollowedOnlyWhereAllowed) {
  server_.Serve("/real.mid", "MThd");
  server_.Redirect("/moved.mid", server_.Url("/real.mid").toUtf8());
  server_.Redirect("/sneaky.mid", server_.Url("/forbidden/real.mid").toUtf8());
  // The forbidden file really exists on the server, so its absence cannot be what makes the fetch
  // fail.
  server_.Serve("/forbidden/real.mid", "MThd");
  const auto moved = Fetch(server_.Url("/moved.mid"));
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(ReadFile(*moved), "MThd");
  EXPECT_FALSE(Fetch(server_.Url("/sneaky.mid")));
  EXPECT_EQ(server_.requests.count("/forbidden/real.mid"), 0);
  // One target from each fetch, the allowed and the refused one.
  EXPECT_EQ(redirect_targets_.size(), 2u);
}

// A routed download connects to the address its route names for each host, the redirects' too,
// and asks the server for the host of the address; without an address it sends nothing.
TEST_F(DownloaderTest, ARoutedDownloadConnectsWhereItsRouteSays) {
  const QString port = QString::number(server_.Port());
  // Names under .invalid are reserved never to resolve, so a fetch can succeed only by way of the
  // route.
  const QString named = "http://songs.invalid:" + port;
  server_.Serve("/real.mid", "MThd");
  server_.Redirect("/relative.mid", "/real.mid");
  server_.Redirect("/absolute.mid", (named + "/real.mid").toUtf8());
  std::vector<std::string> checked;
  QStringList routed;
  const Downloader::Rule rule(
      [&](const std::string& address) {
        checked.push_back(address);
        return true;
      },
      [&](const QString& host) -> std::optional<QHostAddress> {
        routed.push_back(host);
        if (host != "songs.invalid") return std::nullopt;
        return QHostAddress(QHostAddress::LocalHost);
      });
  Downloader downloader(cache_.path());
  for (const char* path : {"/real.mid", "/relative.mid", "/absolute.mid"}) {
    const auto fetched = downloader.Fetch((named + path).toStdString(), rule);
    ASSERT_TRUE(fetched.has_value()) << path;
    EXPECT_EQ(ReadFile(*fetched), "MThd");
  }
  // One request for the direct fetch and two for each redirected one make five.
  EXPECT_EQ(server_.requests, (QVector<QByteArray>{"/real.mid", "/relative.mid", "/real.mid",
                                                   "/absolute.mid", "/real.mid"}));
  EXPECT_EQ(server_.hosts, QVector<QByteArray>(5, ("songs.invalid:" + port).toUtf8()));
  // The route is asked once per request, so a redirect does not slip back to an ordinary lookup.
  EXPECT_EQ(routed, QStringList(5, "songs.invalid"));
  const std::string real = (named + "/real.mid").toStdString();
  // Only the two redirect targets are judged, the relative one after being completed to a full
  // address. A caller must check the starting address itself.
  EXPECT_EQ(checked, (std::vector<std::string>{real, real}));

  server_.requests.clear();
  // The route names no address for this host, which has to end the fetch before a request is made.
  EXPECT_FALSE(downloader.Fetch("http://other.invalid:" + port.toStdString() + "/real.mid", rule));
  EXPECT_TRUE(server_.requests.isEmpty());
}

TEST_F(DownloaderTest, LocalFilesAreReadInPlace) {
  QTemporaryDir folder;
  const QString path = folder.filePath("local.mid");
  ASSERT_TRUE(WriteFile(path, "MThd"));
  // The path comes back unchanged and nothing is copied, so the returned file is the user's own
  // and not one in the cache.
  EXPECT_EQ(Fetch(path), path);
  EXPECT_EQ(Fetch(QUrl::fromLocalFile(path).toString()), path);
  EXPECT_FALSE(Fetch(folder.filePath("missing.mid")));
  EXPECT_FALSE(Fetch(folder.path()));
  // /dev/zero can be opened but never ends, so being readable is not enough to be accepted.
  EXPECT_FALSE(Fetch("/dev/zero"));
  // A plain open of a FIFO for reading blocks until a writer appears, so the fetch has to turn it
  // down without waiting, by path and by file URL alike.
  TestFifo fifo(folder.filePath("fifo.mid"));
  ASSERT_TRUE(fifo.Created());
  EXPECT_FALSE(Fetch(folder.filePath("fifo.mid")));
  EXPECT_FALSE(Fetch(QUrl::fromLocalFile(folder.filePath("fifo.mid")).toString()));
  EXPECT_FALSE(fifo.Rescued());
  EXPECT_EQ(CachedFiles(), QStringList());
}

}  // namespace
}  // namespace tremolynx
