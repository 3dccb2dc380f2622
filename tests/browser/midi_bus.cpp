// A MIDI bus for the browser tests, which run it as a child process: a JACK server of its own
// with a listener port that records what the program plays and a player port that plays into
// the program's inputs.
//
// Standard output, one line each:
//   "ready SERVER DEVICE"   the JACK server's name (for JACK_DEFAULT_SERVER) and the program's
//                           output device number of the listener (the synthesizer is device 0);
//   "unavailable REASON"    no bus can be had here (jackd missing or not starting); then it ends;
//   "heard 90 3c 64"        one message that reached the listener, in hexadecimal.
// Standard input, one line each: "play 90 3c 64" plays that message into the bus; "plug NAME"
// adds a device as a user plugs one in (a client NAME with a port "in", which the program sees as
// an output device "NAME:in"), and "unplug NAME" takes it away. The bus ends, and its server with
// it, when standard input ends.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/jack/jack_midi_client.h"
#include "platform/midi_registry.h"
#include "platform/system_midi_drivers.h"
#include "support/jack_server.h"
#include "support/midi_peer.h"

using namespace tremolynx;

namespace {

void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::vector<unsigned char> ParseBytes(std::istringstream& words) {
  std::vector<unsigned char> bytes;
  std::string word;
  while (words >> word) bytes.push_back(static_cast<unsigned char>(std::stoul(word, nullptr, 16)));
  return bytes;
}

}  // namespace

int main() {
  testing::JackServer server;
  if (!server.Running()) {
    Print("unavailable " + server.Problem());
    return 0;
  }
  testing::MidiPeer peer;
  // The program numbers its output devices as this process does: the synthesizer, then the bus.
  platform::MidiRegistry::Install(platform::SystemMidiDrivers());
  const int device = testing::FindMidiDevice(true, testing::MidiPeer::kListenerPort);
  if (device <= 0) {
    Print("unavailable the listener port is not among the output devices");
    return 0;
  }
  Print("ready " + std::string(std::getenv("JACK_DEFAULT_SERVER")) + " " + std::to_string(device));

  std::atomic<bool> done = false;
  std::map<std::string, std::unique_ptr<platform::JackMidiClient>> plugged;
  std::thread commands([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream words(line);
      std::string verb;
      words >> verb;
      try {
        std::string name;
        if (verb == "play") {
          peer.Play(ParseBytes(words));
        } else if (verb == "plug" && words >> name) {
          auto device = platform::JackMidiClient::Open(name, "in",
                                                       platform::JackMidiClient::Direction::kInput);
          if (!device || !device->Activate()) throw std::runtime_error("JACK refused the client");
          plugged[name] = std::move(device);
        } else if (verb == "unplug" && words >> name) {
          plugged.erase(name);
        }
      } catch (const std::exception& error) {
        std::cerr << "midi bus: cannot " << line << ": " << error.what() << '\n';
      }
    }
    done = true;
  });

  size_t reported = 0;
  while (!done) {
    for (; reported < peer.HeardCount(); ++reported) {
      std::string line = "heard";
      char hex[4];
      for (unsigned char byte : peer.Heard(reported)) {
        std::snprintf(hex, sizeof hex, " %02x", byte);
        line += hex;
      }
      Print(line);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  commands.join();
  platform::MidiRegistry::Install({});
  return 0;
}
