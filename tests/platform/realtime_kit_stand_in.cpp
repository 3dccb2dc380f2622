// A stand-in for RealtimeKit, the desktop's real-time scheduling service, for the tests and for
// measuring playback as an ordinary user on a machine without the real service. It owns the
// service's name on a bus, answers its properties and its two requests, checks what the real
// service checks (the thread belongs to the caller, the bounds, the caller's limit on real-time
// CPU time), and writes one line per request to a record file. It grants by answering, or with
// --apply by setting the thread's scheduling itself, as the real service does (that needs root).
//
//   realtime_kit_stand_in --record FILE [--address ADDRESS] [--apply] [--refuse-realtime]
//       [--refuse-high-priority] [--max-realtime-priority N] [--min-nice-level N]
//       [--rttime-usec-max N] [--answer-after-ms N]
//
// --answer-after-ms makes each request for real-time scheduling wait that long for its answer,
// as the real service does while the desktop's authority decides.
// Without --address it uses the system bus (DBUS_SYSTEM_BUS_ADDRESS moves it). The record file
// is created once the name is owned, so its existence says the service is ready. Each line:
//   <method> pid=<caller> thread=<id> priority=<asked> rttime_max=<caller's hard limit, -1 for
//   none> <granted|refused: reason>
// It runs until it is killed or the bus goes away.
#include <dbus/dbus.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr const char* kServiceName = "org.freedesktop.RealtimeKit1";
constexpr const char* kObjectPath = "/org/freedesktop/RealtimeKit1";
constexpr const char* kInterface = "org.freedesktop.RealtimeKit1";
constexpr const char* kRefusedError = "org.freedesktop.DBus.Error.AccessDenied";

struct Options {
  std::string address;
  std::string record;
  bool apply = false;
  bool refuse_realtime = false;
  bool refuse_high_priority = false;
  int32_t max_realtime_priority = 20;
  int32_t min_nice_level = -15;
  int64_t rttime_usec_max = 200000;
  // How long a request waits for its answer, as the real service's authority makes it wait.
  int answer_after_ms = 0;
};

// The caller's hard limit on real-time CPU time in microseconds, -1 when it has none, read where
// the real service reads it.
long long RealtimeCpuLimit(unsigned pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max realtime timeout", 0) != 0) continue;
    std::istringstream fields(line.substr(std::strlen("Max realtime timeout")));
    std::string soft, hard;
    fields >> soft >> hard;
    return hard == "unlimited" ? -1 : std::atoll(hard.c_str());
  }
  return -1;
}

bool ThreadOfProcess(unsigned pid, dbus_uint64_t thread) {
  return access(("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread)).c_str(),
                F_OK) == 0;
}

unsigned CallerPid(DBusConnection* connection, const char* sender) {
  DBusMessage* call =
      dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "GetConnectionUnixProcessID");
  dbus_message_append_args(call, DBUS_TYPE_STRING, &sender, DBUS_TYPE_INVALID);
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, 5000, &error);
  dbus_message_unref(call);
  dbus_uint32_t pid = 0;
  if (reply != nullptr) {
    dbus_message_get_args(reply, &error, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID);
    dbus_message_unref(reply);
  }
  dbus_error_free(&error);
  return pid;
}

DBusMessage* PropertyReply(DBusMessage* call, const Options& options) {
  const char* interface = nullptr;
  const char* name = nullptr;
  if (!dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                             DBUS_TYPE_INVALID) ||
      std::strcmp(interface, kInterface) != 0) {
    return dbus_message_new_error(call, DBUS_ERROR_INVALID_ARGS, "no such interface");
  }
  DBusMessage* reply = dbus_message_new_method_return(call);
  DBusMessageIter iterator, variant;
  dbus_message_iter_init_append(reply, &iterator);
  const std::string property = name;
  if (property == "MaxRealtimePriority" || property == "MinNiceLevel") {
    const dbus_int32_t value =
        property == "MaxRealtimePriority" ? options.max_realtime_priority : options.min_nice_level;
    dbus_message_iter_open_container(&iterator, DBUS_TYPE_VARIANT, "i", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT32, &value);
  } else if (property == "RTTimeUSecMax") {
    const dbus_int64_t value = options.rttime_usec_max;
    dbus_message_iter_open_container(&iterator, DBUS_TYPE_VARIANT, "x", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT64, &value);
  } else {
    dbus_message_unref(reply);
    return dbus_message_new_error(call, DBUS_ERROR_INVALID_ARGS, "no such property");
  }
  dbus_message_iter_close_container(&iterator, &variant);
  return reply;
}

// Decides one request; returns the refusal's reason, empty when granted.
std::string Decide(const Options& options, bool realtime, unsigned pid, dbus_uint64_t thread,
                   int32_t priority, long long rttime_max) {
  if (pid == 0 || !ThreadOfProcess(pid, thread)) return "the thread is not the caller's";
  if (realtime) {
    if (options.refuse_realtime) return "refused by choice";
    if (priority < 1 || priority > options.max_realtime_priority) return "priority out of bounds";
    if (rttime_max < 0 || rttime_max > options.rttime_usec_max)
      return "the caller's limit on real-time CPU time is missing or too high";
    if (options.apply) {
      sched_param param{};
      param.sched_priority = priority;
      if (sched_setscheduler(static_cast<pid_t>(thread), SCHED_RR | SCHED_RESET_ON_FORK, &param))
        return std::string("sched_setscheduler: ") + std::strerror(errno);
    }
  } else {
    if (options.refuse_high_priority) return "refused by choice";
    if (priority < options.min_nice_level) return "nice level out of bounds";
    if (options.apply && setpriority(PRIO_PROCESS, static_cast<id_t>(thread), priority) != 0)
      return std::string("setpriority: ") + std::strerror(errno);
  }
  return {};
}

DBusMessage* RequestReply(DBusConnection* connection, DBusMessage* call, const Options& options,
                          bool realtime, std::FILE* record) {
  dbus_uint64_t thread = 0;
  dbus_uint32_t realtime_priority = 0;
  dbus_int32_t nice = 0;
  const bool parsed =
      realtime ? dbus_message_get_args(call, nullptr, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32,
                                       &realtime_priority, DBUS_TYPE_INVALID)
               : dbus_message_get_args(call, nullptr, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_INT32,
                                       &nice, DBUS_TYPE_INVALID);
  if (!parsed) return dbus_message_new_error(call, DBUS_ERROR_INVALID_ARGS, "bad arguments");
  const unsigned pid = CallerPid(connection, dbus_message_get_sender(call));
  const long long rttime_max = RealtimeCpuLimit(pid);
  const int32_t priority = realtime ? static_cast<int32_t>(realtime_priority) : nice;
  const std::string refusal = Decide(options, realtime, pid, thread, priority, rttime_max);
  std::fprintf(record, "%s pid=%u thread=%llu priority=%d rttime_max=%lld %s%s\n",
               dbus_message_get_member(call), pid, static_cast<unsigned long long>(thread),
               priority, rttime_max, refusal.empty() ? "granted" : "refused: ", refusal.c_str());
  std::fflush(record);
  return refusal.empty() ? dbus_message_new_method_return(call)
                         : dbus_message_new_error(call, kRefusedError, refusal.c_str());
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--apply") {
      options.apply = true;
    } else if (arg == "--refuse-realtime") {
      options.refuse_realtime = true;
    } else if (arg == "--refuse-high-priority") {
      options.refuse_high_priority = true;
    } else if (arg == "--address" && has_value) {
      options.address = argv[++i];
    } else if (arg == "--record" && has_value) {
      options.record = argv[++i];
    } else if (arg == "--max-realtime-priority" && has_value) {
      options.max_realtime_priority = std::atoi(argv[++i]);
    } else if (arg == "--min-nice-level" && has_value) {
      options.min_nice_level = std::atoi(argv[++i]);
    } else if (arg == "--rttime-usec-max" && has_value) {
      options.rttime_usec_max = std::atoll(argv[++i]);
    } else if (arg == "--answer-after-ms" && has_value) {
      options.answer_after_ms = std::atoi(argv[++i]);
    } else {
      return false;
    }
  }
  return !options.record.empty();
}

// The bus may still be starting: try for a while.
DBusConnection* Connect(const std::string& address) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = nullptr;
    if (address.empty()) {
      connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    } else {
      connection = dbus_connection_open_private(address.c_str(), &error);
      if (connection != nullptr && !dbus_bus_register(connection, &error)) {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        connection = nullptr;
      }
    }
    if (connection != nullptr) return connection;
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "realtime_kit_stand_in: %s\n", error.message);
      dbus_error_free(&error);
      return nullptr;
    }
    dbus_error_free(&error);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: see the comment at the top of realtime_kit_stand_in.cpp\n");
    return 2;
  }
  DBusConnection* connection = Connect(options.address);
  if (connection == nullptr) return 1;
  DBusError error;
  dbus_error_init(&error);
  // A stand-in that has just ended may still own the name until the bus has noticed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (dbus_bus_request_name(connection, kServiceName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
         DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    dbus_error_free(&error);
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "realtime_kit_stand_in: cannot own %s\n", kServiceName);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::FILE* record = std::fopen(options.record.c_str(), "w");
  if (record == nullptr) return 1;

  while (dbus_connection_read_write(connection, -1)) {
    while (DBusMessage* call = dbus_connection_pop_message(connection)) {
      if (dbus_message_get_type(call) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
        DBusMessage* reply = nullptr;
        const bool ours = dbus_message_has_path(call, kObjectPath);
        if (ours && dbus_message_is_method_call(call, DBUS_INTERFACE_PROPERTIES, "Get")) {
          reply = PropertyReply(call, options);
        } else if (ours && dbus_message_is_method_call(call, kInterface, "MakeThreadRealtime")) {
          std::this_thread::sleep_for(std::chrono::milliseconds(options.answer_after_ms));
          reply = RequestReply(connection, call, options, true, record);
        } else if (ours &&
                   dbus_message_is_method_call(call, kInterface, "MakeThreadHighPriority")) {
          reply = RequestReply(connection, call, options, false, record);
        } else {
          reply = dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_METHOD, "not offered here");
        }
        dbus_connection_send(connection, reply, nullptr);
        dbus_connection_flush(connection);
        dbus_message_unref(reply);
      }
      dbus_message_unref(call);
    }
  }
  return 0;
}
