/*
 * Turns MIDI messages into bytes and queues them in sender_, which the client's cycles empty on
 * the server's thread. Destruction gives the queue time to drain before it closes the client. The
 * queue takes one writer at a time and nothing here locks, so callers must serialise their sends.
 */
#include "platform/jack/jack_output_device.h"

#include <chrono>
#include <thread>

#include "platform/midi_messages.h"

namespace tremolynx::platform {

std::unique_ptr<MidiOutDevice> JackOutputDevice::Open(const std::string& client_name,
                                                      const std::string& target) {
  std::unique_ptr<JackOutputDevice> device(new JackOutputDevice());
  device->client_ =
      JackMidiClient::Open(client_name, "Tremolynx output", JackMidiClient::Direction::kOutput,
                           &JackMidiSender::Process, &device->sender_);
  if (!device->client_ || !device->client_->Activate() || !device->client_->ConnectTo(target))
    return nullptr;
  return device;
}

JackOutputDevice::~JackOutputDevice() {
  if (!client_) return;  // an open that failed
  WaitUntilSent();
  client_.reset();
}

void JackOutputDevice::WaitUntilSent() const {
  using std::chrono::steady_clock;
  // One deadline covers both loops below, so together they wait about a second at most.
  const auto give_up = steady_clock::now() + std::chrono::seconds(1);
  const auto server_stopped = [&] {
    return client_->ServerGone() || steady_clock::now() > give_up;
  };
  while (sender_.Pending()) {
    if (server_stopped()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The cycle that took the last message may still be running; the one after it has handed the
  // message on to the ports connected to ours.
  const uint64_t taken = client_->Cycles();
  // If Cycles reads 7 while the cycle that took the message still runs, its end makes 8 and the
  // next one's end 9, which is 7 + 2.
  while (client_->Cycles() < taken + 2) {
    if (server_stopped()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void JackOutputDevice::ShortMessage(uint32_t message) noexcept {
  // The status sits in the lowest byte: 0x643C90 unpacks to 0x90, 0x3C, 0x64, and the status alone
  // decides how many are sent.
  const uint8_t bytes[3] = {static_cast<uint8_t>(message), static_cast<uint8_t>(message >> 8),
                            static_cast<uint8_t>(message >> 16)};
  sender_.Send({bytes, static_cast<size_t>(ShortMessageLength(bytes[0]))});
}

void JackOutputDevice::LongMessage(std::span<const uint8_t> bytes) noexcept {
  sender_.Send(bytes);
}

void JackOutputDevice::Reset() noexcept {
  SendInstrumentReset([this](std::span<const uint8_t> message) { sender_.Send(message); });
}

}  // namespace tremolynx::platform
