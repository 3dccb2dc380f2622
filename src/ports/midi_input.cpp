#include "ports/midi_input.h"

#include <algorithm>

#include "platform/error_sink.h"
#include "platform/midi_registry.h"
#include "ports/midi_output_port.h"

namespace tremolynx {

namespace {

constexpr int32_t kNoEcho = -2;
constexpr int32_t kNoOverride = -1;

bool IsValidPort(int port) {
  return port >= 0 && port < TMidiInput::kPortCount;
}

}  // namespace

TMidiInput::TMidiInput() : FRecycler([this] { RecyclerLoop(); }) {
}

TMidiInput::~TMidiInput() {
  {
    std::lock_guard lock(FLock);
    for (int port = 0; port < kPortCount; ++port) ClosePortLocked(port);
    // Closing releases the buffers of every closed device, so this normally finds none.
    while (!FBuffers.empty()) RecycleBuffersLocked();
  }
  {
    std::lock_guard lock(FRecycleLock);
    FRecyclerStop = true;
  }
  FRecycleWake.notify_one();
  FRecycler.join();
  std::unique_ptr<TMidiOutputPort> echo;
  {
    std::lock_guard lock(FEchoLock);
    echo = std::move(FEchoPort);
  }
}

void TMidiInput::SetPortEnabled(int port, bool enabled) {
  if (!IsValidPort(port)) return;
  std::lock_guard lock(FLock);
  if (enabled == FPortOpen[static_cast<size_t>(port)]) return;
  if (enabled)
    OpenPortLocked(port);
  else
    ClosePortLocked(port);
}

bool TMidiInput::IsPortOpen(int port) const {
  if (!IsValidPort(port)) return false;
  std::lock_guard lock(FLock);
  return FPortOpen[static_cast<size_t>(port)];
}

void TMidiInput::OpenPortLocked(int port) {
  const auto p = static_cast<size_t>(port);
  if (FPortOpen[p]) return;
  FPortClosing[p] = false;
  FHandles[p] =
      platform::MidiRegistry::OpenInput(port, &MidiInCallback, reinterpret_cast<uintptr_t>(this));
  if (!FHandles[p]) return;
  for (int i = 0; i < kBuffersPerPort; ++i) AddBufferLocked(port);
  FHandles[p]->Start();
  FPortOpen[p] = true;
}

void TMidiInput::ClosePortLocked(int port) {
  const auto p = static_cast<size_t>(port);
  if (!FPortOpen[p]) return;
  FPortClosing[p] = true;
  // Reset hands every queued buffer back, done; destroying the handle closes the device and
  // waits for a callback still running on it.
  FHandles[p]->Reset();
  FHandles[p].reset();
  FPortOpen[p] = false;
  // Release the port's buffers now rather than on the recycling thread, so that a port opened
  // again at once never picks up buffers of the closed device.
  RecycleBuffersLocked();
}

void TMidiInput::AddBufferLocked(int port) {
  RecycleBuffersLocked();
  auto buffer = std::make_unique<Buffer>();
  buffer->Data = std::make_unique<uint8_t[]>(kBufferSize);
  buffer->Header.Data = buffer->Data.get();
  buffer->Header.BufferLength = kBufferSize;
  buffer->Header.User = static_cast<uintptr_t>(port);
  platform::PrepareHeader(buffer->Header);
  FHandles[static_cast<size_t>(port)]->AddBuffer(buffer->Header);
  FBuffers.push_back(std::move(buffer));
}

void TMidiInput::RecycleBuffers() {
  std::lock_guard lock(FLock);
  RecycleBuffersLocked();
}

void TMidiInput::RecycleBuffersLocked() {
  for (size_t i = 0; i < FBuffers.size();) {
    platform::MidiHeader& header = FBuffers[i]->Header;
    const auto port = static_cast<size_t>(header.User);
    // A closed device holds no buffer any more, whatever the flags say.
    if (!FHandles[port]) {
      FBuffers.erase(FBuffers.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (!header.IsDone()) {
      ++i;
      continue;
    }
    platform::UnprepareHeader(header);
    if (FPortClosing[port]) {
      FBuffers.erase(FBuffers.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // The device clears the recorded count when the buffer is queued, under its own lock: the
    // callback that got the buffer back may still be reading it until then.
    platform::PrepareHeader(header);
    FHandles[port]->AddBuffer(header);
    ++i;
  }
}

void TMidiInput::RecyclerLoop() {
  std::unique_lock lock(FRecycleLock);
  for (;;) {
    FRecycleWake.wait(lock, [this] { return FRecycleRequested || FRecyclerStop; });
    if (FRecyclerStop) return;
    FRecycleRequested = false;
    lock.unlock();
    RecycleBuffers();
    lock.lock();
  }
}

int32_t TMidiInput::EchoPort() const {
  std::lock_guard lock(FEchoLock);
  return FEchoPort ? FEchoPort->PortId() : kNoEcho;
}

void TMidiInput::SetEchoPort(int32_t value) {
  std::unique_ptr<TMidiOutputPort> old;
  {
    std::lock_guard lock(FEchoLock);
    if (FEchoPort && FEchoPort->PortId() == value) return;
    old = std::move(FEchoPort);
  }
  // Destroying a port pauses for its drain; do it outside the lock the callbacks take.
  old.reset();
  if (value == kNoEcho) return;
  auto port = std::make_unique<TMidiOutputPort>();
  port->SetPortId(value);
  TMidiOutputPort* raw = port.get();
  {
    std::lock_guard lock(FEchoLock);
    FEchoPort = std::move(port);
  }
  // Raises "Unable to open port" when the device cannot be opened; the echo port stays, inactive.
  raw->SetActive(true);
}

void TMidiInput::SetChannelOverride(int32_t value) {
  if (FChannelOverride.exchange(value) == value) return;
  std::lock_guard lock(FEchoLock);
  if (FEchoPort) FEchoPort->AllNotesOff();
}

size_t TMidiInput::BufferCount() const {
  std::lock_guard lock(FLock);
  return FBuffers.size();
}

void TMidiInput::MidiInCallback(uint32_t message, uintptr_t instance, uintptr_t param1,
                                uintptr_t /*param2*/) {
  // No exception may cross into the driver's thread.
  platform::GuardThreadBoundary("MIDI input", [&] {
    reinterpret_cast<TMidiInput*>(instance)->HandleMessage(message, param1);
  });
}

void TMidiInput::HandleMessage(uint32_t message, uintptr_t param1) {
  switch (message) {
    case platform::midi_message::kInData:
      HandleShortMessage(TEventData::FromShortMessage(static_cast<uint32_t>(param1)));
      return;
    case platform::midi_message::kInLongData: {
      const auto* header = reinterpret_cast<const platform::MidiHeader*>(param1);
      // The handler takes a 16-bit length; a full 64 KiB buffer is passed in two calls rather
      // than as a length that wrapped to 0.
      if (OnSysexData) {
        for (uint32_t offset = 0; offset < header->BytesRecorded;) {
          const uint32_t length = std::min<uint32_t>(header->BytesRecorded - offset, 0xFFFF);
          OnSysexData(header->Data + offset, static_cast<uint16_t>(length));
          offset += length;
        }
      }
      [[fallthrough]];
    }
    case platform::midi_message::kInLongError: {
      std::lock_guard lock(FRecycleLock);
      FRecycleRequested = true;
      FRecycleWake.notify_one();
      return;
    }
    default:
      return;
  }
}

void TMidiInput::HandleShortMessage(TEventData event) {
  {
    std::lock_guard lock(FEchoLock);
    if (FEchoPort) {
      const int32_t channel = FChannelOverride.load();
      if (channel != kNoOverride && event.Status < 0xF0)
        event.Status = static_cast<uint8_t>((event.Status & 0xF0) + channel);
      FEchoPort->OutEvent(event);
    }
  }
  if (event.Status == 0xF8 || event.Status == 0xFE) {
    if (OnSystemMessage) OnSystemMessage(event);
    return;
  }
  if (FStepMode && OnStepData) OnStepData(event);
}

}  // namespace tremolynx
