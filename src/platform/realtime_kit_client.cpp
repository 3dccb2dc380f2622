#include "platform/realtime_kit_client.h"

#include <dbus/dbus.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace tremolynx::platform {

namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kMaxRealtimePriority = "MaxRealtimePriority";
constexpr const char* kMinNiceLevel = "MinNiceLevel";
constexpr const char* kRttimeUsecMax = "RTTimeUSecMax";
// Older versions of the service call the same microseconds by this name.
constexpr const char* kRttimeUsecMaxOldName = "RTTimeNSecMax";

// The service asks the desktop's authority before it grants, which on a busy machine takes up to
// a few hundred milliseconds. Nobody's work waits for the answer (see thread_priority.cpp), so
// the bound only ends the wait on a bus that has hung, short of the library's default of 25 s.
constexpr int kReplyTimeoutMs = 10000;

// The integer of the basic type T that `iterator` is at.
template <typename T>
T BasicValue(DBusMessageIter* iterator) {
  T value{};
  dbus_message_iter_get_basic(iterator, &value);
  return value;
}

// Owns a DBusError and turns it into text.
class BusError {
 public:
  BusError() { dbus_error_init(&error_); }
  ~BusError() { dbus_error_free(&error_); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;

  DBusError* Get() { return &error_; }
  bool IsSet() const { return dbus_error_is_set(&error_) != 0; }
  std::string Text() const {
    if (!IsSet()) return "unknown D-Bus error";
    std::string text = error_.name != nullptr ? error_.name : "";
    if (error_.message != nullptr && *error_.message != '\0')
      text += std::string(": ") + error_.message;
    return text;
  }

 private:
  DBusError error_;
};

struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

Message NewCall(const char* interface, const char* method) {
  Message call(dbus_message_new_method_call(RealtimeKitClient::kServiceName,
                                            RealtimeKitClient::kObjectPath, interface, method));
  return call;
}

// Sends `call` and waits for its reply; null with `error` filled when there is none.
Message Send(DBusConnection* connection, const Message& call, std::string* error) {
  if (!call) {
    *error = "out of memory";
    return nullptr;
  }
  BusError bus_error;
  Message reply(dbus_connection_send_with_reply_and_block(connection, call.get(), kReplyTimeoutMs,
                                                          bus_error.Get()));
  if (!reply) *error = bus_error.Text();
  return reply;
}

// Reads an integer property of the service, whichever integer type it comes as.
bool ReadIntegerProperty(DBusConnection* connection, const char* name, int64_t* value,
                         std::string* error) {
  Message call = NewCall(kPropertiesInterface, "Get");
  const char* interface = RealtimeKitClient::kInterface;
  if (call && !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                                        &name, DBUS_TYPE_INVALID)) {
    call.reset();
  }
  const Message reply = Send(connection, call, error);
  if (!reply) return false;
  DBusMessageIter iterator;
  DBusMessageIter variant;
  if (!dbus_message_iter_init(reply.get(), &iterator) ||
      dbus_message_iter_get_arg_type(&iterator) != DBUS_TYPE_VARIANT) {
    *error = std::string("the service's ") + name + " is not a variant";
    return false;
  }
  dbus_message_iter_recurse(&iterator, &variant);
  switch (dbus_message_iter_get_arg_type(&variant)) {
    case DBUS_TYPE_INT32:
      *value = BasicValue<dbus_int32_t>(&variant);
      return true;
    case DBUS_TYPE_UINT32:
      *value = BasicValue<dbus_uint32_t>(&variant);
      return true;
    case DBUS_TYPE_INT64:
      *value = BasicValue<dbus_int64_t>(&variant);
      return true;
    case DBUS_TYPE_UINT64:
      *value = static_cast<int64_t>(
          std::min<dbus_uint64_t>(BasicValue<dbus_uint64_t>(&variant), INT64_MAX));
      return true;
    default:
      *error = std::string("the service's ") + name + " is not an integer";
      return false;
  }
}

// The service grants real-time scheduling only to a process whose hard limit on real-time CPU
// time is set and within its bound. A lower limit that is already set is kept.
bool LimitRealtimeCpuTime(int64_t max_us, std::string* error) {
  if (max_us <= 0) {
    *error = "the service allows no real-time CPU time";
    return false;
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_RTTIME, &limit) == 0 && limit.rlim_max != RLIM_INFINITY &&
      limit.rlim_max <= static_cast<rlim_t>(max_us)) {
    return true;
  }
  limit.rlim_cur = static_cast<rlim_t>(max_us);
  limit.rlim_max = static_cast<rlim_t>(max_us);
  if (setrlimit(RLIMIT_RTTIME, &limit) != 0) {
    *error = std::string("cannot limit real-time CPU time: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

RealtimeKitClient::RealtimeKitClient(std::string bus_address)
    : bus_address_(std::move(bus_address)) {
}

RealtimeKitClient::~RealtimeKitClient() {
  std::lock_guard lock(lock_);
  DisconnectLocked();
}

bool RealtimeKitClient::MakeThreadRealtime(pid_t thread_id, int priority, std::string* error) {
  std::lock_guard lock(lock_);
  if (!ConnectLocked(error) || !ReadBoundsLocked(error)) return false;
  if (!LimitRealtimeCpuTime(bounds_.rttime_usec_max, error)) return false;
  const auto thread = static_cast<dbus_uint64_t>(thread_id);
  const auto granted = static_cast<dbus_uint32_t>(
      std::max(1, std::min(priority, static_cast<int>(bounds_.max_realtime_priority))));
  Message call = NewCall(kInterface, "MakeThreadRealtime");
  if (call && !dbus_message_append_args(call.get(), DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32,
                                        &granted, DBUS_TYPE_INVALID)) {
    call.reset();
  }
  return Send(connection_, call, error) != nullptr;
}

bool RealtimeKitClient::MakeThreadHighPriority(pid_t thread_id, int nice, std::string* error) {
  std::lock_guard lock(lock_);
  if (!ConnectLocked(error) || !ReadBoundsLocked(error)) return false;
  const auto thread = static_cast<dbus_uint64_t>(thread_id);
  const auto granted =
      static_cast<dbus_int32_t>(std::max(nice, static_cast<int>(bounds_.min_nice_level)));
  Message call = NewCall(kInterface, "MakeThreadHighPriority");
  if (call && !dbus_message_append_args(call.get(), DBUS_TYPE_UINT64, &thread, DBUS_TYPE_INT32,
                                        &granted, DBUS_TYPE_INVALID)) {
    call.reset();
  }
  return Send(connection_, call, error) != nullptr;
}

bool RealtimeKitClient::ConnectLocked(std::string* error) {
  if (connection_ != nullptr && dbus_connection_get_is_connected(connection_)) return true;
  DisconnectLocked();
  BusError bus_error;
  // A private connection: the library's shared one would be closed under the feet of any other
  // user of it in the process, and this one must never end the process when the bus goes away.
  DBusConnection* connection = nullptr;
  if (bus_address_.empty()) {
    connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, bus_error.Get());
  } else {
    connection = dbus_connection_open_private(bus_address_.c_str(), bus_error.Get());
    if (connection != nullptr && !dbus_bus_register(connection, bus_error.Get())) {
      dbus_connection_close(connection);
      dbus_connection_unref(connection);
      connection = nullptr;
    }
  }
  if (connection == nullptr) {
    *error = "no bus: " + bus_error.Text();
    return false;
  }
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  connection_ = connection;
  return true;
}

bool RealtimeKitClient::ReadBoundsLocked(std::string* error) {
  if (bounds_read_) return true;
  int64_t max_priority = 0;
  int64_t min_nice = 0;
  int64_t rttime_max = 0;
  std::string ignored;
  if (!ReadIntegerProperty(connection_, kRttimeUsecMax, &rttime_max, error) &&
      !ReadIntegerProperty(connection_, kRttimeUsecMaxOldName, &rttime_max, &ignored)) {
    return false;
  }
  if (!ReadIntegerProperty(connection_, kMaxRealtimePriority, &max_priority, error) ||
      !ReadIntegerProperty(connection_, kMinNiceLevel, &min_nice, error)) {
    return false;
  }
  bounds_.max_realtime_priority = static_cast<int32_t>(std::clamp<int64_t>(max_priority, 0, 99));
  bounds_.min_nice_level = static_cast<int32_t>(std::clamp<int64_t>(min_nice, -20, 19));
  bounds_.rttime_usec_max = rttime_max;
  bounds_read_ = true;
  return true;
}

void RealtimeKitClient::DisconnectLocked() {
  if (connection_ == nullptr) return;
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
  connection_ = nullptr;
  bounds_read_ = false;
}

}  // namespace tremolynx::platform
