// MIDI through a real bus: a JACK server started here, an RtMidi peer on the far side, and the
// system's own ports and drivers on ours.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <RtMidi.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/midi_registry.h"
#include "platform/rtmidi/rtmidi_driver.h"
#include "ports/midi_input.h"
#include "ports/midi_output_port.h"

extern char** environ;

namespace tremolynx {
namespace {

using namespace std::chrono_literals;

void Quiet(const char*) {}

// A JACK server of our own, under a name of its own so that it never meets a user's server.
class JackServer {
 public:
  JackServer() {
    const std::string name = "tremolynx-test-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    jack_set_error_function(&Quiet);
    jack_set_info_function(&Quiet);
    std::vector<std::string> args = {"jackd", "-n", name, "--no-realtime", "-d", "dummy", "-p", "256"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&FPid, "jackd", &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (FPid <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (jack_client_t* client = jack_client_open("probe", JackNoStartServer, nullptr)) {
        jack_client_close(client);
        FRunning = true;
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  ~JackServer() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
  bool Running() const { return FRunning; }

 private:
  pid_t FPid = -1;
  bool FRunning = false;
};

int FindDevice(bool output, const std::string& name) {
  const int count = output ? platform::MidiRegistry::OutputCount() : platform::MidiRegistry::InputCount();
  for (int i = 0; i < count; ++i) {
    const std::string device =
        output ? platform::MidiRegistry::OutputName(i) : platform::MidiRegistry::InputName(i);
    if (device == name) return i;
  }
  return -1;
}

template <typename Predicate>
bool WaitFor(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// What the peer's input port received, on RtMidi's thread.
class Heard {
 public:
  static void Received(double, std::vector<unsigned char>* message, void* self) {
    auto* heard = static_cast<Heard*>(self);
    std::lock_guard guard(heard->FLock);
    heard->FMessages.push_back(*message);
  }
  size_t Count() {
    std::lock_guard guard(FLock);
    return FMessages.size();
  }
  std::vector<unsigned char> At(size_t index) {
    std::lock_guard guard(FLock);
    return FMessages.at(index);
  }

 private:
  std::mutex FLock;
  std::vector<std::vector<unsigned char>> FMessages;
};

TEST(JackEndToEnd, NotesCrossTheBusByteForByteBothWays) {
  JackServer server;
  if (!server.Running()) GTEST_SKIP() << "no JACK server could be started here (is jackd installed?)";

  Heard heard;
  RtMidiIn peerIn(RtMidi::UNIX_JACK, "listener");
  peerIn.openVirtualPort("in");
  peerIn.ignoreTypes(false, false, false);
  peerIn.setCallback(&Heard::Received, &heard);
  RtMidiOut peerOut(RtMidi::UNIX_JACK, "player");
  peerOut.openVirtualPort("out");

  platform::MidiRegistry::Install({std::make_shared<platform::RtMidiDriver>()});
  const int outputDevice = FindDevice(true, "listener:in");
  const int inputDevice = FindDevice(false, "player:out");
  ASSERT_GE(outputDevice, 0);
  ASSERT_GE(inputDevice, 0);
  ASSERT_LT(inputDevice, TMidiInput::kPortCount);

  TMidiOutputPort port;
  port.SetSysexLatency(0);
  port.SetPortId(outputDevice);
  port.SetActive(true);
  port.NoteOn(3, 60, 100);
  port.PatchChange(0, 42, 3);
  ASSERT_TRUE(WaitFor([&] { return heard.Count() >= 2; }));
  EXPECT_EQ(heard.At(0), (std::vector<unsigned char>{0x93, 60, 100}));
  EXPECT_EQ(heard.At(1), (std::vector<unsigned char>{0xC3, 42}));

  // Our own output port is on the bus now; a fresh listing must not offer it as an input.
  platform::RtMidiDriver fresh;
  const auto inputs = fresh.ListInputs();
  for (const auto& name : inputs) EXPECT_FALSE(platform::RtMidiDriver::IsOwnPort(name)) << name;
  EXPECT_NE(std::find(inputs.begin(), inputs.end(), "player:out"), inputs.end());

  TMidiInput input;
  std::mutex lock;
  std::vector<TEventData> received;
  input.OnStepData = [&](const TEventData& event) {
    std::lock_guard guard(lock);
    received.push_back(event);
  };
  input.SetStepMode(true);
  input.SetPortEnabled(inputDevice, true);
  ASSERT_TRUE(input.IsPortOpen(inputDevice));
  const std::vector<unsigned char> noteOn = {0x91, 61, 90};
  peerOut.sendMessage(&noteOn);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard guard(lock);
    return !received.empty();
  }));
  std::lock_guard guard(lock);
  EXPECT_EQ(received[0].Status, 0x91);
  EXPECT_EQ(received[0].Data1, 61);
  EXPECT_EQ(received[0].Data2, 90);
}

}  // namespace
}  // namespace tremolynx
