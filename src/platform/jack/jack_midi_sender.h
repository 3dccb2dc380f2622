#pragma once

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace tremolynx::platform {

// The way from a thread that sends MIDI to a JACK output port's cycles: messages wait in a
// lock-free ring buffer and each cycle writes as many as the port's buffer holds, in order; what
// does not fit waits for the next cycle instead of being lost. A message too long for any cycle
// (longer than an empty port buffer holds) is dropped.
//
// Threads: one sending thread at a time (the owner serialises them) and the server's thread in
// WriteCycle. Neither allocates nor blocks.
class JackMidiSender {
 public:
  explicit JackMidiSender(size_t capacity_bytes = 256 * 1024);
  ~JackMidiSender();
  JackMidiSender(const JackMidiSender&) = delete;
  JackMidiSender& operator=(const JackMidiSender&) = delete;

  // Queues one whole message. False, queuing nothing, when the queue is full or `bytes` empty.
  bool Send(std::span<const uint8_t> bytes) noexcept;
  // True while messages wait for a cycle.
  bool Pending() const noexcept;

  // The cycle's part, with the output port's buffer: clears it and writes what waits.
  void WriteCycle(void* port_buffer) noexcept;
  // A JackMidiClient::Process that writes the cycle of the sender `self`.
  static void Process(void* port_buffer, jack_nframes_t frames, void* self);

 private:
  jack_ringbuffer_t* const ring_;
};

}  // namespace tremolynx::platform
