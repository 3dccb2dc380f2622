#include "platform/jack/jack_midi_sender.h"

#include <jack/midiport.h>

#include <new>

namespace tremolynx::platform {

namespace {

// Each message waits as its length followed by its bytes.
using Length = uint32_t;

}  // namespace

JackMidiSender::JackMidiSender(size_t capacity_bytes)
    : ring_(jack_ringbuffer_create(capacity_bytes)) {
  if (ring_ == nullptr) throw std::bad_alloc();
  // Keeps the buffer's pages resident, so the server's thread never waits for one.
  jack_ringbuffer_mlock(ring_);
}

JackMidiSender::~JackMidiSender() {
  jack_ringbuffer_free(ring_);
}

bool JackMidiSender::Send(std::span<const uint8_t> bytes) noexcept {
  if (bytes.empty()) return false;
  const Length length = static_cast<Length>(bytes.size());
  if (jack_ringbuffer_write_space(ring_) < sizeof length + bytes.size()) return false;
  // The reader takes a message only once its bytes are all there, so writing the length first
  // cannot hand it half a message.
  jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(&length), sizeof length);
  jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return true;
}

bool JackMidiSender::Pending() const noexcept {
  return jack_ringbuffer_read_space(ring_) > 0;
}

void JackMidiSender::WriteCycle(void* port_buffer) noexcept {
  jack_midi_clear_buffer(port_buffer);
  const size_t cycle_capacity = jack_midi_max_event_size(port_buffer);
  for (;;) {
    Length length = 0;
    const size_t waiting = jack_ringbuffer_read_space(ring_);
    if (waiting < sizeof length) return;
    jack_ringbuffer_peek(ring_, reinterpret_cast<char*>(&length), sizeof length);
    if (waiting < sizeof length + length) return;
    if (length > cycle_capacity) {
      jack_ringbuffer_read_advance(ring_, sizeof length + length);
      continue;
    }
    // Every message of a cycle goes out at its first frame, in the order it was sent.
    jack_midi_data_t* event = jack_midi_event_reserve(port_buffer, 0, length);
    if (event == nullptr) return;  // this cycle is full: the rest waits for the next
    jack_ringbuffer_read_advance(ring_, sizeof length);
    jack_ringbuffer_read(ring_, reinterpret_cast<char*>(event), length);
  }
}

void JackMidiSender::Process(void* port_buffer, jack_nframes_t, void* self) {
  static_cast<JackMidiSender*>(self)->WriteCycle(port_buffer);
}

}  // namespace tremolynx::platform
