#pragma once

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace tremolynx::platform {

// The JACK server's MIDI ports, read through one client that stays open from the first listing
// on. Opening a client for every listing, as an RtMidi object does, makes the server tell every
// other client of each arrival and departure, and on a busy machine an open may time out, which
// would make every JACK device seem gone for one listing. The client has no ports and is never
// activated, so it takes no part in the server's cycles. When the server goes away, the next
// listing opens a client again, to whatever server then runs.
//
// Threads: not thread-safe; its owner serializes the calls.
class JackPortList {
 public:
  JackPortList() = default;
  ~JackPortList();
  JackPortList(const JackPortList&) = delete;
  JackPortList& operator=(const JackPortList&) = delete;

  // Whether a JACK server answers, opening the client if none is open.
  bool Available();
  // The full names ("client:port") of the MIDI ports that take MIDI in (`receiving`: what an
  // output of ours connects to) or give it out; empty while no server answers.
  std::vector<std::string> MidiPorts(bool receiving);
  // How long the server's cycle lasts, or zero while no server answers.
  std::chrono::microseconds CyclePeriod();

 private:
  static void ServerGone(void* self);
  void Close();

  jack_client_t* client_ = nullptr;
  // Set on the library's thread when the server ends or throws the client out.
  std::atomic<bool> server_gone_ = false;
};

}  // namespace tremolynx::platform
