#include "host/web_midi/web_midi_inputs.h"

#include <QMetaObject>
#include <string>
#include <utility>

#include "host/base/error_log.h"
#include "host/bridge/movie_protocol.h"
#include "host/web_midi/web_midi_text.h"
#include "platform/error_sink.h"
#include "platform/midi_messages.h"
#include "platform/midi_registry.h"

namespace tremolynx {

// One open input device with its listener and its system-exclusive buffers. The device is
// declared last, so that it is closed (and its callbacks over) before the buffers go.
class WebMidiInputs::Input final : private platform::MidiInListener {
 public:
  Input(WebMidiInputs& owner, int device) : owner_(owner), device_(device) {
    for (Buffer& buffer : buffers_) {
      buffer.data = std::make_unique<uint8_t[]>(kBufferBytes);
      buffer.sysex.data = buffer.data.get();
      buffer.sysex.buffer_length = kBufferBytes;
    }
  }
  ~Input() {
    if (handle_) handle_->Reset();
    handle_.reset();
  }

  bool Open() {
    handle_ = platform::MidiRegistry::OpenInput(device_, this);
    if (!handle_) return false;
    for (Buffer& buffer : buffers_) handle_->AddBuffer(buffer.sysex);
    handle_->Start();
    return true;
  }

  // Queues again the buffers the device handed back.
  void RequeueBuffers() {
    for (Buffer& buffer : buffers_)
      if (buffer.sysex.IsDone()) handle_->AddBuffer(buffer.sysex);
  }

 private:
  struct Buffer {
    platform::SysexBuffer sysex;
    std::unique_ptr<uint8_t[]> data;
  };

  void OnShortMessage(uint32_t message, uint32_t /*milliseconds*/) override {
    const uint64_t now = ProgramTimeNow();
    platform::GuardThreadBoundary("Web MIDI input", [&] {
      const auto status = static_cast<uint8_t>(message);
      const auto length = static_cast<size_t>(platform::ShortMessageLength(status));
      const uint8_t bytes[3] = {status, static_cast<uint8_t>(message >> 8),
                                static_cast<uint8_t>(message >> 16)};
      owner_.Push({device_, now, std::vector<uint8_t>(bytes, bytes + length)});
    });
  }

  void OnLongMessage(const platform::SysexBuffer& buffer) override {
    const uint64_t now = ProgramTimeNow();
    platform::GuardThreadBoundary("Web MIDI input", [&] {
      if (buffer.bytes_recorded > 0) Collect(buffer, now);
      // The buffer is queued again from the user-interface thread, never from inside the
      // device's callback.
      owner_.PostDrain();
    });
  }

  // Puts the pieces of a system-exclusive message together: a message longer than one buffer
  // comes in several, one after another; one that lost bytes never ends in 0xF7 and is dropped
  // once the next begins.
  void Collect(const platform::SysexBuffer& buffer, uint64_t now) {
    const uint8_t* data = buffer.data;
    const uint32_t count = buffer.bytes_recorded;
    if (data[0] == 0xF0) sysex_.clear();
    if (sysex_.empty() && data[0] != 0xF0) return;
    // Whom a message is for is decided as it is told: it is put together whoever wants it.
    if (sysex_.size() + count > kMaxSystemExclusiveBytes) {
      sysex_.clear();
      return;
    }
    sysex_.insert(sysex_.end(), data, data + count);
    if (sysex_.back() != 0xF7) return;
    owner_.Push({device_, now, std::exchange(sysex_, {})});
  }

  WebMidiInputs& owner_;
  const int device_;
  // The device's thread only.
  std::vector<uint8_t> sysex_;
  std::array<Buffer, kBuffersPerInput> buffers_;
  std::unique_ptr<platform::MidiInDevice> handle_;
};

WebMidiInputs::WebMidiInputs(Tell tell, SysexEnabled sysex_enabled, QObject* parent)
    : QObject(parent), tell_(std::move(tell)), sysex_enabled_(std::move(sysex_enabled)) {
}

WebMidiInputs::~WebMidiInputs() {
  CloseAll();
}

bool WebMidiInputs::Open(int device, quint64 session) {
  auto found = inputs_.find(device);
  if (found == inputs_.end()) {
    auto input = std::make_unique<Input>(*this, device);
    if (!input->Open()) return false;
    found = inputs_.emplace(device, Opened{std::move(input), {}}).first;
  }
  found->second.sessions.try_emplace(session, ProgramTimeNow());
  return true;
}

void WebMidiInputs::Close(int device, quint64 session) {
  const auto found = inputs_.find(device);
  if (found == inputs_.end() || found->second.sessions.erase(session) == 0) return;
  // Destroying the input closes the device, which waits for a callback still running.
  if (found->second.sessions.empty()) inputs_.erase(found);
}

void WebMidiInputs::CloseDevice(int device) {
  inputs_.erase(device);
}

void WebMidiInputs::CloseSession(quint64 session) {
  std::vector<int> opened;
  for (const auto& [device, input] : inputs_)
    if (input.sessions.count(session) > 0) opened.push_back(device);
  for (const int device : opened) Close(device, session);
}

void WebMidiInputs::CloseAll() {
  inputs_.clear();
  std::lock_guard lock(lock_);
  waiting_.clear();
  dropped_ = 0;
}

bool WebMidiInputs::IsOpen(int device) const {
  return inputs_.count(device) > 0;
}

void WebMidiInputs::Push(Arrived message) {
  {
    std::lock_guard lock(lock_);
    if (waiting_.size() >= kMaxWaiting)
      ++dropped_;
    else
      waiting_.push_back(std::move(message));
  }
  PostDrain();
}

void WebMidiInputs::PostDrain() {
  {
    std::lock_guard lock(lock_);
    if (drain_posted_) return;
    drain_posted_ = true;
  }
  QMetaObject::invokeMethod(
      this, [this] { ErrorLog::Guard([this] { Drain(); }); }, Qt::QueuedConnection);
}

void WebMidiInputs::Drain() {
  std::vector<Arrived> arrived;
  uint64_t dropped = 0;
  {
    std::lock_guard lock(lock_);
    // Cleared first: what arrives from now on posts the next delivery.
    drain_posted_ = false;
    arrived.swap(waiting_);
    dropped = std::exchange(dropped_, 0);
  }
  for (auto& [device, opened] : inputs_) opened.input->RequeueBuffers();
  if (dropped > 0)
    ErrorLog::Append("Web MIDI input: " + std::to_string(dropped) +
                     " messages were not relayed to the movie (too many were waiting)");
  for (const Arrived& message : arrived) {
    // A message of an input closed since is no page's any more; one that came before a page
    // opened the input is not that page's.
    const auto found = inputs_.find(message.device);
    if (found == inputs_.end()) continue;
    const bool sysex = message.bytes[0] == 0xF0;
    QString text;
    for (const auto& [session, since_us] : found->second.sessions) {
      if (message.time_us < since_us || (sysex && !sysex_enabled_(session))) continue;
      if (text.isEmpty())
        text = DeviceId('i', message.device) + QLatin1Char(',') + QString::number(message.time_us) +
               QLatin1Char(',') + HexText(message.bytes);
      tell_(session, QLatin1String(protocol::kMidiMessage), text);
    }
  }
}

}  // namespace tremolynx
