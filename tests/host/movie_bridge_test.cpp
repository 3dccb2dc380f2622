#include "host/bridge/movie_bridge.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "host/base/error_log.h"
#include "platform/exception.h"
#include "support/loopback.h"
#include "support/movie_client.h"
#include "support/other_user_client.h"
#include "support/qt_wait.h"
#include "support/test_files.h"

namespace tremolynx {
namespace {

using testing::ErrorLogLines;
using testing::MovieClient;
using testing::OtherUserClient;
using testing::ReadFile;
using testing::WaitUntil;
using testing::WriteFile;
using Commands = std::vector<std::pair<QString, QString>>;

class MovieBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    movie_path_ = folder_.filePath("flash.swf");
    ASSERT_TRUE(WriteFile(movie_path_, "<html>the movie</html>"));
    ErrorLog::SetExecutablePath(folder_.filePath("tremolynx"));
    bridge_ = std::make_unique<MovieBridge>(0);
    bridge_->SetOnCommand([this](const QString& command, const QString& args) {
      received_.emplace_back(command, args);
    });
    bridge_->LoadMovie(movie_path_);
    ASSERT_NE(bridge_->Port(), 0);
  }

  // Sends a raw HTTP request and returns everything the bridge answers before it closes.
  QByteArray Http(const QByteArray& request) {
    return testing::HttpExchange(bridge_->Port(), request);
  }

  QByteArray UpgradeRequest(const QByteArray& origin) {
    QByteArray request =
        "GET /movie HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\n";
    if (!origin.isEmpty()) request += "Origin: " + origin + "\r\n";
    return request + "\r\n";
  }

  QTemporaryDir folder_;
  QString movie_path_;
  std::unique_ptr<MovieBridge> bridge_;
  Commands received_;
};

TEST_F(MovieBridgeTest, ServesTheMovieAndCarriesCommandsAndVariables) {
  const QByteArray page = Http("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(page.startsWith("HTTP/1.1 200 OK")) << page.constData();
  EXPECT_TRUE(page.endsWith("<html>the movie</html>"));

  MovieClient movie(bridge_->Port());
  ASSERT_TRUE(movie.Connected());
  movie.Send("noteOn", "0,60,100");
  movie.Send("Quit");
  ASSERT_TRUE(WaitUntil([&] { return received_.size() == 2; }));
  EXPECT_EQ(received_, (Commands{{"noteOn", "0,60,100"}, {"Quit", ""}}));

  bridge_->SetVariable("position", "480");
  bridge_->SetVariable("sender", "1");
  ASSERT_TRUE(movie.WaitForVariables(2));
  EXPECT_EQ(movie.variables, (Commands{{"position", "480"}, {"sender", "1"}}));
}

// A reloaded page, or another page replacing it, is a freshly loaded movie: it hears the
// start-up variables too.
TEST_F(MovieBridgeTest, VariablesSetBeforeTheFirstConnectionReachEveryMovieOthersAreDropped) {
  bridge_->SetVariable("version", "8");
  bridge_->SetVariable("other", "1");
  bridge_->SetVariable("version", "9");
  const Commands startup = {{"version", "9"}, {"other", "1"}};
  {
    MovieClient movie(bridge_->Port());
    ASSERT_TRUE(movie.WaitForVariables(2));
    EXPECT_EQ(movie.variables, startup);
    MovieClient replacement(bridge_->Port());
    ASSERT_TRUE(replacement.WaitForVariables(2));
    EXPECT_EQ(replacement.variables, startup);
  }
  ASSERT_TRUE(WaitUntil([&] { return !bridge_->MovieConnected(); }));
  bridge_->SetVariable("position", "1");  // no movie: goes nowhere
  MovieClient again(bridge_->Port());
  bridge_->SetVariable("sender", "1");
  ASSERT_TRUE(again.WaitForVariables(3));
  EXPECT_EQ(again.variables, (Commands{{"version", "9"}, {"other", "1"}, {"sender", "1"}}));
}

TEST_F(MovieBridgeTest, ABurstOfCommandsArrivesWholeAndInOrder) {
  MovieClient movie(bridge_->Port());
  constexpr int kCount = 10000;
  for (int i = 0; i < kCount; ++i) movie.Send("noteOn", QString::number(i));
  ASSERT_TRUE(WaitUntil([&] { return received_.size() == kCount; }, 60000)) << received_.size();
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(received_[i].second, QString::number(i));
}

TEST_F(MovieBridgeTest, OnlyTheBridgesOwnOriginMayConnect) {
  const QByteArray port = QByteArray::number(bridge_->Port());
  const QByteArray refused[] = {"http://evil.example",
                                "http://127.0.0.1:1",
                                "null",
                                "",
                                "https://127.0.0.1:" + port,
                                "http://127.0.0.1:" + port + ".evil"};
  for (const QByteArray& origin : refused) {
    EXPECT_TRUE(Http(UpgradeRequest(origin)).startsWith("HTTP/1.1 403")) << origin.constData();
    if (!origin.isEmpty()) {  // the client sends its own origin when given none
      EXPECT_FALSE(MovieClient(bridge_->Port(), QString::fromUtf8(origin)).Connected());
    }
  }
  EXPECT_TRUE(MovieClient(bridge_->Port(), "http://localhost:" + port).Connected());
}

// Another user of the computer reaches the loopback port too, and may claim any origin: its
// connections are closed before anything is read or answered, and only the first is logged. The
// program's own user is served as before.
TEST_F(MovieBridgeTest, ConnectionsOfAnotherUserAreClosedUnansweredAndLoggedOnce) {
  if (!OtherUserClient::Possible()) GTEST_SKIP() << "only root can connect as another user";
  ASSERT_TRUE(WriteFile(folder_.filePath("tremolynx.js"), "export const x = 1;\n"));
  const QByteArray own_origin = "http://127.0.0.1:" + QByteArray::number(bridge_->Port());
  const QByteArray requests[] = {
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + own_origin + "\r\n\r\n",
      UpgradeRequest(own_origin),
      "GET /tremolynx.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
  };
  for (const QByteArray& request : requests) {
    OtherUserClient other(bridge_->Port(), request.toStdString());
    ASSERT_TRUE(WaitUntil([&] { return other.Finished(); }, 30000));
    EXPECT_EQ(other.ReceivedBytes(), 0u) << request.constData();
  }
  const QStringList logged = ErrorLogLines();
  ASSERT_EQ(logged.size(), 1) << logged.join('|').toStdString();
  EXPECT_TRUE(logged[0].startsWith("The movie bridge refused a connection from 127.0.0.1:"))
      << logged[0].toStdString();
  EXPECT_TRUE(logged[0].contains(" of user 65534: ")) << logged[0].toStdString();
  EXPECT_FALSE(bridge_->MovieConnected());

  EXPECT_TRUE(Http("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
  MovieClient movie(bridge_->Port());
  ASSERT_TRUE(movie.Connected());
  movie.Send("noteOn", "own");
  ASSERT_TRUE(WaitUntil([&] { return received_.size() == 1; }));
  EXPECT_EQ(ErrorLogLines().size(), 1);
}

// A browser asks for a service worker's script with this header; a worker registered on the
// bridge's origin would outlive the page and the program.
TEST_F(MovieBridgeTest, NoServiceWorkerIsServed) {
  ASSERT_TRUE(WriteFile(folder_.filePath("tremolynx.js"), "export const x = 1;\n"));
  const QByteArray own_origin = "http://127.0.0.1:" + QByteArray::number(bridge_->Port());
  const QByteArray get = " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + own_origin + "\r\n";
  struct Case {
    QByteArray head;    // without the header and the blank line that ends the request
    QByteArray served;  // how it is answered without the header; the upgrade is left open
  };
  const Case cases[] = {
      {"GET /" + get, "HTTP/1.1 200"},
      {"GET /index.html" + get, "HTTP/1.1 200"},
      {"GET /tremolynx.js" + get, "HTTP/1.1 200"},
      {"GET /missing.js" + get, "HTTP/1.1 404"},
      {UpgradeRequest(own_origin).chopped(2), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head.constData());
    for (const char* header : {"Service-Worker: script", "service-worker:  script"}) {
      EXPECT_TRUE(Http(c.head + header + "\r\n\r\n").startsWith("HTTP/1.1 403 Forbidden\r\n"));
    }
    if (!c.served.isEmpty()) {
      EXPECT_TRUE(Http(c.head + "\r\n").startsWith(c.served));
    }
  }
  EXPECT_FALSE(bridge_->MovieConnected());
}

TEST_F(MovieBridgeTest, TheNewestMovieReplacesTheOld) {
  MovieClient first(bridge_->Port());
  MovieClient second(bridge_->Port());
  ASSERT_TRUE(second.Connected());
  first.Send("noteOn", "first, replaced");  // may still reach the bridge: ignored
  EXPECT_TRUE(first.WaitForDisconnect());
  // Told why, so that its page does not take the connection back by itself.
  EXPECT_EQ(first.CloseCode(), 4001);
  EXPECT_EQ(first.CloseReason(), "Tremolynx is in use in another window");
  second.Send("noteOn", "second");
  ASSERT_TRUE(WaitUntil([&] { return !received_.empty(); }));
  EXPECT_EQ(received_, (Commands{{"noteOn", "second"}}));
  bridge_->SetVariable("sender", "1");
  EXPECT_TRUE(second.WaitForVariables(1));
}

// A command is answered on the connection that sent it, or not at all. While the first page's
// slow command runs, a second page takes over: what the slow command answers then reaches neither
// page, and the first page's command still waiting is dropped. The second page's announcement
// comes before its own commands and answers nobody; its own commands are answered to it.
TEST_F(MovieBridgeTest, ACommandIsAnsweredOnItsOwnConnectionOrNotAtAll) {
  std::vector<QString> log;
  std::unique_ptr<MovieClient> second;
  bridge_->SetOnCommand([&](const QString& command, const QString& args) {
    log.push_back(command + " " + args);
    if (command == "slow") {
      // Connecting runs the event loop, as a download does.
      second = std::make_unique<MovieClient>(bridge_->Port());
      second->Send("noteOn", "second");
    }
    bridge_->SetVariable("answer", command + " " + args);
  });
  bridge_->SetOnMovieConnected([&](const std::optional<QString>&) {
    log.push_back("new movie");
    bridge_->SetVariable("answer", "new movie");
  });
  MovieClient first(bridge_->Port());
  first.Send("slow", "first");
  first.Send("noteOn", "first, waiting");
  ASSERT_TRUE(WaitUntil([&] { return second && second->variables.size() == 1; }));
  EXPECT_EQ(log, (std::vector<QString>{"new movie", "slow first", "new movie", "noteOn second"}));
  EXPECT_EQ(second->variables, (Commands{{"answer", "noteOn second"}}));
  ASSERT_TRUE(first.WaitForDisconnect());
  EXPECT_TRUE(first.variables.empty());
}

// A relayed command keeps its place among the others and its origin, and never passes for the
// movie's own: not when its origin is empty, not when nothing takes relayed commands.
TEST_F(MovieBridgeTest, RelayedCommandsCarryTheirOriginAndNeverPassForTheMoviesOwn) {
  std::vector<QString> log;
  bridge_->SetOnCommand(
      [&](const QString& command, const QString& args) { log.push_back(command + " " + args); });
  bridge_->SetOnRelayedCommand(
      [&](const QString& command, const QString& args, const QString& origin) {
        log.push_back(command + " " + args + " from " + origin);
      });
  MovieClient movie(bridge_->Port());
  movie.Send("noteOn", "1");
  movie.SendFrom("https://site.example", "noteOn", "2");
  movie.SendFrom("", "Quit");
  movie.SendRaw(R"({"fscommand":"Quit","args":"","origin":5})");
  movie.SendRaw(R"({"fscommand":"Quit","args":"","origin":null})");
  movie.Send("noteOn", "3");
  ASSERT_TRUE(WaitUntil([&] { return log.size() >= 4; }));
  EXPECT_EQ(log, (std::vector<QString>{"noteOn 1", "noteOn 2 from https://site.example",
                                       "Quit  from ", "noteOn 3"}));

  log.clear();
  bridge_->SetOnRelayedCommand(nullptr);
  movie.SendFrom("https://site.example", "Quit");
  movie.Send("noteOn", "4");
  ASSERT_TRUE(WaitUntil([&] { return !log.empty(); }));
  EXPECT_EQ(log, (std::vector<QString>{"noteOn 4"}));
}

// Any site may import the client library; nothing else the bridge serves is shared with sites.
// A page relaying for a site names it when it connects. Until the layer above adopts it, it
// replaces nobody: its commands go to the candidate handler alone, and what is said to it, or to
// the movie, stays with each. Once adopted it is the movie, speaking for its site only.
TEST_F(MovieBridgeTest, APageRelayingForASiteDisplacesNobodyUntilAdopted) {
  const QString site = "https://site.example";
  std::vector<QString> log;  // commands of every kind and new movies, in the order raised
  quint64 candidate_id = 0;
  bridge_->SetOnCommand(
      [&](const QString& command, const QString& args) { log.push_back(command + " " + args); });
  bridge_->SetOnRelayedCommand(
      [&](const QString& command, const QString& args, const QString& origin) {
        log.push_back(command + " " + args + " from " + origin);
      });
  bridge_->SetOnCandidateCommand(
      [&](quint64 id, const QString& named, const QString& command, const QString& args) {
        candidate_id = id;
        log.push_back(command + " " + args + " asking for " + named);
      });
  bridge_->SetOnMovieConnected([&](const std::optional<QString>& named) {
    log.push_back(named ? "new movie for " + *named : QStringLiteral("new movie"));
  });

  MovieClient own(bridge_->Port());
  own.Send("noteOn", "1");
  MovieClient relay(bridge_->Port(), {}, site);
  ASSERT_TRUE(relay.Connected());
  relay.Send("requestAccess", site);
  relay.SendFrom(site, "noteOn", "2");
  ASSERT_TRUE(WaitUntil([&] { return log.size() == 4; })) << log.size();
  EXPECT_EQ(log, (std::vector<QString>{"new movie", "noteOn 1",
                                       "requestAccess " + site + " asking for " + site,
                                       "noteOn 2 asking for " + site}));
  EXPECT_TRUE(own.Connected());
  EXPECT_TRUE(bridge_->MovieConnected());

  bridge_->SetCandidateVariable(candidate_id, "access", "granted " + site);
  bridge_->SetVariable("position", "480");
  ASSERT_TRUE(relay.WaitForVariables(1));
  ASSERT_TRUE(own.WaitForVariables(1));
  EXPECT_EQ(relay.variables, (Commands{{"access", "granted " + site}}));
  EXPECT_EQ(own.variables, (Commands{{"position", "480"}}));

  log.clear();
  ASSERT_TRUE(bridge_->AdoptCandidate(candidate_id));
  ASSERT_TRUE(own.WaitForDisconnect());
  EXPECT_EQ(own.CloseCode(), 4001);
  EXPECT_FALSE(bridge_->AdoptCandidate(candidate_id));
  relay.Send("keepAlive");
  relay.SendFrom("https://other.example", "noteOn", "3");  // not its site: dropped
  relay.SendFrom(site, "noteOn", "4");
  ASSERT_TRUE(WaitUntil([&] { return log.size() == 3; })) << log.size();
  EXPECT_EQ(log, (std::vector<QString>{"new movie for " + site, "keepAlive  from " + site,
                                       "noteOn 4 from " + site}));
}

// A denied site's page is closed, one that asks nothing in time too, and the movie hears of
// neither. A candidate whose question is still open when its time runs out waits for the answer.
TEST_F(MovieBridgeTest, ARefusedOrUndecidedCandidateIsClosedAndTheMovieNoticesNothing) {
  bridge_->SetCandidateTimeoutMs(300);
  bridge_->SetOnCandidateCommand(
      [&](quint64 id, const QString&, const QString& command, const QString&) {
        if (command == "deny") bridge_->RefuseCandidate(id);
        if (command == "slowGrant") {
          QEventLoop wait;  // a question on screen for longer than the time-out
          QTimer::singleShot(900, &wait, &QEventLoop::quit);
          wait.exec();
          bridge_->AdoptCandidate(id);
        }
      });
  MovieClient own(bridge_->Port());
  MovieClient denied(bridge_->Port(), {}, "https://denied.example");
  denied.Send("deny");
  EXPECT_TRUE(denied.WaitForDisconnect());
  MovieClient silent(bridge_->Port(), {}, "https://silent.example");
  EXPECT_TRUE(silent.WaitForDisconnect());
  EXPECT_TRUE(own.Connected());
  EXPECT_TRUE(own.variables.empty());

  MovieClient slow(bridge_->Port(), {}, "https://slow.example");
  slow.Send("slowGrant");
  ASSERT_TRUE(own.WaitForDisconnect());
  EXPECT_EQ(own.CloseCode(), 4001);
  EXPECT_TRUE(slow.Connected());
}

TEST_F(MovieBridgeTest, OnlyAFewCandidatesMayWaitAtOnce) {
  std::vector<std::unique_ptr<MovieClient>> waiting;
  for (size_t i = 0; i < MovieBridge::kMaxCandidates; ++i) {
    waiting.push_back(std::make_unique<MovieClient>(bridge_->Port(), QString(),
                                                    "https://site" + QString::number(i)));
    ASSERT_TRUE(waiting.back()->Connected());
  }
  MovieClient one_more(bridge_->Port(), {}, "https://one.more");
  EXPECT_FALSE(one_more.Connected());
  waiting.pop_back();
  ASSERT_TRUE(
      WaitUntil([&] { return MovieClient(bridge_->Port(), {}, "https://one.more").Connected(); }));
}

TEST_F(MovieBridgeTest, TheClientLibraryBesideTheMovieIsServedToAnySite) {
  const QByteArray get = "Host: 127.0.0.1\r\nOrigin: https://site.example\r\n\r\n";
  EXPECT_TRUE(Http("GET /tremolynx.js HTTP/1.1\r\n" + get).startsWith("HTTP/1.1 404"));

  ASSERT_TRUE(WriteFile(folder_.filePath("tremolynx.js"), "export const x = 1;\n"));
  const QByteArray library = Http("GET /tremolynx.js HTTP/1.1\r\n" + get);
  EXPECT_TRUE(library.startsWith("HTTP/1.1 200 OK\r\n")) << library.constData();
  EXPECT_TRUE(library.contains("\r\nContent-Type: text/javascript; charset=utf-8\r\n"));
  EXPECT_TRUE(library.contains("\r\nAccess-Control-Allow-Origin: *\r\n"));
  EXPECT_TRUE(library.endsWith("\r\n\r\nexport const x = 1;\n"));

  const QByteArray page = Http("GET / HTTP/1.1\r\n" + get);
  EXPECT_TRUE(page.startsWith("HTTP/1.1 200 OK"));
  EXPECT_FALSE(page.contains("Access-Control"));

  bridge_->LoadMovie(folder_.filePath("missing.swf"));  // no movie: no library either
  EXPECT_TRUE(Http("GET /tremolynx.js HTTP/1.1\r\n" + get).startsWith("HTTP/1.1 404"));
}

TEST_F(MovieBridgeTest, AnOversizedFrameCostsTheConnectionNotTheBridge) {
  MovieClient greedy(bridge_->Port());
  greedy.Send("alert", QString(MovieBridge::kMaxFrameBytes, 'x'));
  EXPECT_TRUE(greedy.WaitForDisconnect(30000));
  EXPECT_TRUE(received_.empty());

  MovieClient next(bridge_->Port());
  next.Send("noteOn", "1");
  EXPECT_TRUE(WaitUntil([&] { return received_.size() == 1; }));
}

TEST_F(MovieBridgeTest, FramesThatAreNotCommandsAreIgnored) {
  MovieClient movie(bridge_->Port());
  for (const char* frame :
       {"not json", "[1,2]", "\"text\"", "{\"args\":\"x\"}", "{\"fscommand\":5}",
        "{\"fscommand\":\"a\",\"args\":7}", "{\"fscommand\":null}", ""})
    movie.SendRaw(frame);
  movie.SendBinary("{\"fscommand\":\"binary\",\"args\":\"\"}");
  movie.SendRaw("{\"fscommand\":\"showDebug\"}");
  movie.Send("noteOn", "last");
  ASSERT_TRUE(WaitUntil([&] { return received_.size() >= 2; }));
  EXPECT_EQ(received_, (Commands{{"showDebug", ""}, {"noteOn", "last"}}));
  EXPECT_TRUE(movie.Connected());
}

TEST_F(MovieBridgeTest, AboutBlankClosesTheMovieAndStopsServing) {
  MovieClient movie(bridge_->Port());
  const quint16 port = bridge_->Port();
  bridge_->LoadMovie("about:blank");
  EXPECT_TRUE(movie.WaitForDisconnect());
  EXPECT_EQ(bridge_->Port(), 0);
  EXPECT_FALSE(MovieClient(port).Connected());
}

TEST_F(MovieBridgeTest, AMissingMovieServesNothing) {
  bridge_->LoadMovie(folder_.filePath("missing.swf"));
  EXPECT_TRUE(Http("GET / HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 404"));
  EXPECT_FALSE(MovieClient(bridge_->Port()).Connected());
}

TEST_F(MovieBridgeTest, ACommandArrivingWhileAnotherIsHandledWaitsForIt) {
  std::vector<QString> log;
  bridge_->SetOnCommand([&](const QString& command, const QString&) {
    log.push_back("begin " + command);
    if (command == "alert") {
      // A modal box runs the event loop, as this does, while the next frames arrive.
      QEventLoop modal;
      QTimer::singleShot(300, &modal, &QEventLoop::quit);
      modal.exec();
    }
    log.push_back("end " + command);
  });
  MovieClient movie(bridge_->Port());
  movie.Send("alert", "hello");
  movie.Send("noteOn", "1");
  ASSERT_TRUE(WaitUntil([&] { return log.size() == 4; }));
  EXPECT_EQ(log, (std::vector<QString>{"begin alert", "end alert", "begin noteOn", "end noteOn"}));
}

// Commands that pile up behind a modal box are bounded by count and by size: the page that floods
// the queue loses its connection and its waiting commands, and the bridge takes the next movie.
TEST_F(MovieBridgeTest, AMovieFloodingTheQueueIsDisconnectedAndTheBridgeGoesOn) {
  struct Case {
    int frames;
    int args_chars;
  };
  const Case cases[] = {
      {static_cast<int>(MovieBridge::kMaxQueuedCommands) + 1, 1},
      {static_cast<int>(MovieBridge::kMaxQueuedChars / (1024 * 1024)) + 1, 1024 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    QFile::remove(ErrorLog::Path());
    received_.clear();
    MovieClient flooder(bridge_->Port());
    bool flooded = false;
    bridge_->SetOnCommand([&](const QString& command, const QString& args) {
      received_.emplace_back(command, args);
      if (command != "alert") return;
      // The box is open: the page goes on sending.
      for (int i = 0; i < c.frames; ++i) flooder.Send("noteOn", QString(c.args_chars, 'x'));
      flooded = flooder.WaitForDisconnect(30000);
    });
    flooder.Send("alert", "hello");
    ASSERT_TRUE(WaitUntil([&] { return flooded; }, 60000));
    EXPECT_EQ(received_, (Commands{{"alert", "hello"}}));
    const QStringList logged = ErrorLogLines();
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].startsWith("The movie sent more commands than may wait"))
        << logged[0].toStdString();

    MovieClient next(bridge_->Port());
    next.Send("noteOn", "next");
    ASSERT_TRUE(WaitUntil([&] { return received_.size() == 2; }));
    EXPECT_EQ(received_.back(), (std::pair<QString, QString>{"noteOn", "next"}));
  }
}

// A page that stops reading: it connects, then reads nothing more, its receive window small.
class UnreadingPage {
 public:
  explicit UnreadingPage(quint16 port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const std::string request =
        "GET /movie HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:" +
        std::to_string(port) + "\r\n\r\n";
    connected_ = connected_ && ::send(fd_, request.data(), request.size(), 0) ==
                                   static_cast<ssize_t>(request.size());
  }
  ~UnreadingPage() { ::close(fd_); }
  bool Connected() const { return connected_; }

 private:
  int fd_;
  bool connected_ = false;
};

TEST_F(MovieBridgeTest, APageThatStopsReadingIsDisconnectedAndTheNextIsServed) {
  UnreadingPage stuck(bridge_->Port());
  ASSERT_TRUE(stuck.Connected());
  ASSERT_TRUE(WaitUntil([&] { return bridge_->MovieConnected(); }));
  const QString megabyte(1024 * 1024, 'x');
  for (int i = 0;
       i < 3 * MovieBridge::kMaxOutgoingBytes / megabyte.size() && bridge_->MovieConnected(); ++i) {
    bridge_->SetVariable("value", megabyte);
    QCoreApplication::processEvents();
  }
  EXPECT_FALSE(bridge_->MovieConnected());
  EXPECT_EQ(ErrorLogLines(), QStringList{"The movie did not read what was sent to it: more than " +
                                         QString::number(MovieBridge::kMaxOutgoingBytes) +
                                         " bytes waited to be sent; it was disconnected"});

  MovieClient next(bridge_->Port());
  ASSERT_TRUE(next.Connected());
  bridge_->SetVariable("position", "1");
  ASSERT_TRUE(next.WaitForVariables(1));
}

TEST_F(MovieBridgeTest, AFailingCommandIsLoggedAndTheNextOneStillArrives) {
  bridge_->SetOnCommand([&](const QString& command, const QString& args) {
    if (command == "boom") throw Exception("the handler failed");
    received_.emplace_back(command, args);
  });
  MovieClient movie(bridge_->Port());
  movie.Send("boom");
  movie.Send("noteOn", "after");
  ASSERT_TRUE(WaitUntil([&] { return received_.size() == 1; }));
  EXPECT_EQ(ReadFile(ErrorLog::Path()), "the handler failed\n");
}

TEST_F(MovieBridgeTest, APortInUseIsReportedByLoadMovie) {
  MovieBridge rival(bridge_->Port());
  EXPECT_THROW(rival.LoadMovie(movie_path_), Exception);
  EXPECT_EQ(rival.Port(), 0);
}

}  // namespace
}  // namespace tremolynx
