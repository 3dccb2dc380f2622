#include "platform/thread_priority.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/captured_errors.h"
#include "support/spawn.h"
#include "support/wait.h"

namespace tremolynx::platform {
namespace {

using testing::WaitFor;

pid_t Spawn(std::vector<std::string> args, bool quiet = false) {
  return testing::SpawnFromPath(std::move(args), quiet);
}

void End(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// The way the system answers an ordinary user, whoever runs the test.
PriorityRaising RefusedToItself(const std::string& bus_address) {
  return {[](int) { return EPERM; }, [](int) { return EACCES; }, bus_address};
}

struct RaisedThread {
  pid_t id = 0;
  int policy = -1;
  int priority = -1;
};

// Raises a thread of its own and reports its kernel id and the scheduling it ended up with.
RaisedThread RaiseNewThread(ThreadPriority priority) {
  RaisedThread raised;
  std::thread([&] {
    raised.id = static_cast<pid_t>(syscall(SYS_gettid));
    SetCurrentThreadPriority(priority);
    WaitForPriorityRequests();  // the service is asked on another thread, for this one
    sched_param param{};
    pthread_getschedparam(pthread_self(), &raised.policy, &param);
    raised.priority = param.sched_priority;
  }).join();
  return raised;
}

// A private bus (a dbus-daemon on a socket in a folder of the test's own) and, on demand, the
// stand-in service on it. Afterwards the program's own ways of raising priorities are back.
class ThreadPriorityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tremolynx-bus-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    address_ = "unix:path=" + folder_ + "/bus";
    std::ofstream(folder_ + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <listen>"
        << address_
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow own=\"*\"/>\n"
           "    <allow send_destination=\"*\"/>\n"
           "    <allow receive_sender=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    // Quiet: it complains of limits that it may not raise, which do not matter here.
    bus_ = Spawn({"dbus-daemon", "--nofork", "--config-file=" + folder_ + "/bus.conf"}, true);
    ASSERT_GT(bus_, 0) << "dbus-daemon is needed (scripts/setup installs it)";
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(folder_ + "/bus"); }));
  }

  void TearDown() override {
    SetPriorityRaising(SystemPriorityRaising());
    EndService();
    End(bus_);
    std::filesystem::remove_all(folder_);
  }

  // Starts the stand-in service with `options`, after ending the one before.
  void StartService(std::vector<std::string> options) {
    EndService();
    record_ = folder_ + "/requests-" + std::to_string(++services_started_);
    std::vector<std::string> args = {TREMOLYNX_REALTIME_KIT_STAND_IN, "--address", address_,
                                     "--record", record_};
    args.insert(args.end(), options.begin(), options.end());
    service_ = Spawn(args);
    ASSERT_GT(service_, 0);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(record_); }))
        << "the stand-in service did not start";
  }

  void EndService() {
    End(service_);
    service_ = -1;
  }

  // What the stand-in was asked so far, one line per request.
  std::vector<std::string> Requests() const { return Lines(record_); }

  static std::string Request(const char* method, pid_t thread, int priority,
                             const std::string& answer) {
    return std::string(method) + " pid=" + std::to_string(getpid()) +
           " thread=" + std::to_string(thread) + " priority=" + std::to_string(priority) +
           " rttime_max=" + std::to_string(kRttimeMaxUs) + " " + answer;
  }

  // The stand-in's bound on real-time CPU time; below the real service's 200 ms, so the limit
  // the client sets is seen to come from the service.
  static constexpr long kRttimeMaxUs = 150000;
  std::string folder_;
  std::string address_;
  std::string record_;
  pid_t bus_ = -1;
  pid_t service_ = -1;
  int services_started_ = 0;
};

// The stand-in sees the caller's limit on real-time CPU time and grants only within its bound,
// as the real service does: a granted request shows the limit was set first.
TEST_F(ThreadPriorityTest, AThreadThatCannotRaiseItselfAsksRealtimeKitForItself) {
  struct Case {
    const char* name;
    ThreadPriority priority;
    std::vector<std::string> service_options;
    int asked_priority;
  };
  const Case cases[] = {
      {"the playback timer", ThreadPriority::kTimeCritical, {}, 20},
      {"a note's release", ThreadPriority::kHighest, {}, 10},
      {"the service's bound", ThreadPriority::kTimeCritical, {"--max-realtime-priority", "15"}, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CapturedErrors errors;
    std::vector<std::string> options = {"--rttime-usec-max", std::to_string(kRttimeMaxUs)};
    options.insert(options.end(), c.service_options.begin(), c.service_options.end());
    StartService(options);
    SetPriorityRaising(RefusedToItself(address_));

    const RaisedThread raised = RaiseNewThread(c.priority);
    EXPECT_EQ(Requests(), std::vector<std::string>{Request("MakeThreadRealtime", raised.id,
                                                           c.asked_priority, "granted")});
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &limit), 0);
    EXPECT_EQ(limit.rlim_max, static_cast<rlim_t>(kRttimeMaxUs));
    EXPECT_TRUE(errors.Messages().empty());
  }
}

TEST_F(ThreadPriorityTest, RefusedRealTimeTheThreadAsksForANiceValueAndTheLogSaysSoOnce) {
  testing::CapturedErrors errors;
  StartService({"--refuse-realtime", "--min-nice-level", "-8", "--rttime-usec-max",
                std::to_string(kRttimeMaxUs)});
  SetPriorityRaising(RefusedToItself(address_));

  const RaisedThread first = RaiseNewThread(ThreadPriority::kTimeCritical);
  const RaisedThread second = RaiseNewThread(ThreadPriority::kTimeCritical);
  const std::string refused = "refused: refused by choice";
  EXPECT_EQ(Requests(), (std::vector<std::string>{
                            Request("MakeThreadRealtime", first.id, 20, refused),
                            Request("MakeThreadHighPriority", first.id, -8, "granted"),
                            Request("MakeThreadRealtime", second.id, 20, refused),
                            Request("MakeThreadHighPriority", second.id, -8, "granted"),
                        }));
  const auto messages = errors.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("without real-time scheduling"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("refused by choice"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("at a raised priority"), std::string::npos) << messages[0];
}

TEST_F(ThreadPriorityTest, WhenNeitherTheSystemNorRealtimeKitGrantsItIsReportedOnce) {
  struct Case {
    const char* name;
    bool service;
    const char* bus;  // empty: the private bus
    const char* reason;
  };
  // A service that has just ended may still own its name for a moment: it comes last.
  const Case cases[] = {
      {"no bus", false, "unix:path=/nonexistent/tremolynx-bus", "no bus"},
      {"no service on the bus", false, "", "org.freedesktop.DBus.Error.ServiceUnknown"},
      {"a refusing service", true, "", "refused by choice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CapturedErrors errors;  // before the service: it raises a thread of its own
    if (c.service) StartService({"--refuse-realtime", "--refuse-high-priority"});
    SetPriorityRaising(RefusedToItself(*c.bus != '\0' ? c.bus : address_));

    for (int i = 0; i < 3; ++i) {
      const RaisedThread raised = RaiseNewThread(ThreadPriority::kTimeCritical);
      EXPECT_EQ(raised.policy, SCHED_OTHER);
    }
    if (c.service) {
      EXPECT_EQ(Requests().size(), 6u);
    }
    const auto messages = errors.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("without real-time scheduling"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("RealtimeKit"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find(c.reason), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("at normal priority"), std::string::npos) << messages[0];
  }
}

// The service may take long to answer (it asks the desktop's authority first): the thread goes on
// with its work meanwhile, and is raised once the answer comes.
TEST_F(ThreadPriorityTest, AThreadGoesOnWhileRealtimeKitDecides) {
  testing::CapturedErrors errors;
  StartService({"--answer-after-ms", "2000", "--rttime-usec-max", std::to_string(kRttimeMaxUs)});
  SetPriorityRaising(RefusedToItself(address_));

  pid_t thread_id = 0;
  std::chrono::steady_clock::duration held{};
  std::thread([&] {
    thread_id = static_cast<pid_t>(syscall(SYS_gettid));
    const auto start = std::chrono::steady_clock::now();
    SetCurrentThreadPriority(ThreadPriority::kTimeCritical);
    held = std::chrono::steady_clock::now() - start;
    WaitForPriorityRequests();
  }).join();
  EXPECT_LT(held, std::chrono::milliseconds(1000)) << "the thread waited for the service's answer";
  EXPECT_EQ(Requests(), std::vector<std::string>{
                            Request("MakeThreadRealtime", thread_id, 20, "granted")});
  EXPECT_TRUE(errors.Messages().empty());
}

TEST_F(ThreadPriorityTest, AThreadThatRaisesItselfAsksNothing) {
  testing::CapturedErrors errors;
  StartService({});
  SetPriorityRaising({[](int) { return 0; }, [](int) { return 0; }, address_});
  RaiseNewThread(ThreadPriority::kTimeCritical);
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(errors.Messages().empty());
}

// The system's own attempt, as it answers whoever runs the test: root (or a user whose limits
// allow real-time scheduling) raises the thread itself, anyone else asks the service.
TEST_F(ThreadPriorityTest, TheSystemsOwnAttemptComesFirst) {
  testing::CapturedErrors errors;
  StartService({"--rttime-usec-max", std::to_string(kRttimeMaxUs)});
  PriorityRaising raising = SystemPriorityRaising();
  raising.realtime_kit_bus_address = address_;
  SetPriorityRaising(raising);
  int probe_error = 0;
  std::thread([&] {
    sched_param param{};
    param.sched_priority = 1;
    probe_error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  }).join();

  const RaisedThread raised = RaiseNewThread(ThreadPriority::kTimeCritical);
  if (probe_error == 0) {
    EXPECT_EQ(raised.policy, SCHED_FIFO);
    EXPECT_EQ(raised.priority, 20);
    EXPECT_TRUE(Requests().empty());
  } else {
    EXPECT_EQ(Requests(),
              std::vector<std::string>{Request("MakeThreadRealtime", raised.id, 20, "granted")});
  }
  EXPECT_TRUE(errors.Messages().empty());
}

}  // namespace
}  // namespace tremolynx::platform
