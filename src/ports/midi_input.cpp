#include "ports/midi_input.h"

#include <algorithm>

#include "platform/error_sink.h"
#include "platform/midi_registry.h"

namespace tremolynx {

namespace {

bool IsValidPort(int port) {
  return port >= 0 && port < MidiInput::kPortCount;
}

}  // namespace

MidiInput::MidiInput() : recycler_([this] { RecyclerLoop(); }) {
}

MidiInput::~MidiInput() {
  {
    std::lock_guard lock(lock_);
    for (int port = 0; port < kPortCount; ++port) ClosePortLocked(port);
    // Closing releases the buffers of every closed device, so this normally finds none.
    while (!buffers_.empty()) RecycleBuffersLocked();
  }
  {
    std::lock_guard lock(recycle_lock_);
    recycler_stop_ = true;
  }
  recycle_wake_.notify_one();
  recycler_.join();
}

void MidiInput::SetPortEnabled(int port, bool enabled) {
  if (!IsValidPort(port)) return;
  std::lock_guard lock(lock_);
  if (enabled == port_open_[static_cast<size_t>(port)]) return;
  if (enabled)
    OpenPortLocked(port);
  else
    ClosePortLocked(port);
}

bool MidiInput::IsPortOpen(int port) const {
  if (!IsValidPort(port)) return false;
  std::lock_guard lock(lock_);
  return port_open_[static_cast<size_t>(port)];
}

void MidiInput::OpenPortLocked(int port) {
  const auto p = static_cast<size_t>(port);
  if (port_open_[p]) return;
  port_closing_[p] = false;
  handles_[p] = platform::MidiRegistry::OpenInput(port, this);
  if (!handles_[p]) return;
  for (int i = 0; i < kBuffersPerPort; ++i) AddBufferLocked(port);
  handles_[p]->Start();
  port_open_[p] = true;
}

void MidiInput::ClosePortLocked(int port) {
  const auto p = static_cast<size_t>(port);
  if (!port_open_[p]) return;
  port_closing_[p] = true;
  // Reset hands every queued buffer back, done; destroying the handle closes the device and
  // waits for a callback still running on it.
  handles_[p]->Reset();
  handles_[p].reset();
  port_open_[p] = false;
  // Release the port's buffers now rather than on the recycling thread, so that a port opened
  // again at once never picks up buffers of the closed device.
  RecycleBuffersLocked();
}

void MidiInput::AddBufferLocked(int port) {
  RecycleBuffersLocked();
  auto buffer = std::make_unique<Buffer>();
  buffer->data = std::make_unique<uint8_t[]>(kBufferSize);
  buffer->sysex.data = buffer->data.get();
  buffer->sysex.buffer_length = kBufferSize;
  buffer->port = port;
  handles_[static_cast<size_t>(port)]->AddBuffer(buffer->sysex);
  buffers_.push_back(std::move(buffer));
}

void MidiInput::RecycleBuffers() {
  std::lock_guard lock(lock_);
  RecycleBuffersLocked();
}

void MidiInput::RecycleBuffersLocked() {
  for (size_t i = 0; i < buffers_.size();) {
    platform::SysexBuffer& sysex = buffers_[i]->sysex;
    const auto port = static_cast<size_t>(buffers_[i]->port);
    // A closed device holds no buffer any more, whatever the flags say.
    if (!handles_[port]) {
      buffers_.erase(buffers_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (!sysex.IsDone()) {
      ++i;
      continue;
    }
    if (port_closing_[port]) {
      buffers_.erase(buffers_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // The device clears the recorded count when the buffer is queued, under its own lock: the
    // callback that got the buffer back may still be reading it until then.
    handles_[port]->AddBuffer(sysex);
    ++i;
  }
}

void MidiInput::RecyclerLoop() {
  std::unique_lock lock(recycle_lock_);
  for (;;) {
    recycle_wake_.wait(lock, [this] { return recycle_requested_ || recycler_stop_; });
    if (recycler_stop_) return;
    recycle_requested_ = false;
    lock.unlock();
    RecycleBuffers();
    lock.lock();
  }
}

size_t MidiInput::BufferCount() const {
  std::lock_guard lock(lock_);
  return buffers_.size();
}

void MidiInput::OnShortMessage(uint32_t message, uint32_t /*milliseconds*/) {
  // No exception may cross into the driver's thread.
  platform::GuardThreadBoundary("MIDI input",
                                [&] { HandleShortMessage(EventData::FromShortMessage(message)); });
}

void MidiInput::OnLongMessage(const platform::SysexBuffer& buffer) {
  platform::GuardThreadBoundary("MIDI input", [&] {
    // The handler takes a 16-bit length; a full 64 KiB buffer is passed in two calls rather
    // than as a length that wrapped to 0.
    if (on_sysex_data) {
      for (uint32_t offset = 0; offset < buffer.bytes_recorded;) {
        const uint32_t length = std::min<uint32_t>(buffer.bytes_recorded - offset, 0xFFFF);
        on_sysex_data(buffer.data + offset, static_cast<uint16_t>(length));
        offset += length;
      }
    }
    std::lock_guard lock(recycle_lock_);
    recycle_requested_ = true;
    recycle_wake_.notify_one();
  });
}

void MidiInput::HandleShortMessage(const EventData& event) {
  if (event.status == 0xF8 || event.status == 0xFE) {
    if (on_system_message) on_system_message(event);
    return;
  }
  if (on_input_message) on_input_message(event);
}

}  // namespace tremolynx
