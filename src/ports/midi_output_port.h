#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>

#include "midi/event_data.h"
#include "platform/exception.h"
#include "platform/midi_out.h"
#include "ports/physical_output_port.h"

namespace tremolynx {

class MidiOutputPortError : public Exception {
 public:
  using Exception::Exception;
};

// The one way the system sends MIDI. Several ports may name the same device; they then share one
// PhysicalOutputPort, which keeps the device's programs and controllers, while each port counts
// the notes it started itself so that AllNotesOff releases exactly its own.
//
// Threads: every operation may be called from any thread at any time (user interface, playback
// timer, input callback, sequence and note threads). The port's lock guards its device link and
// note counts; the device's lock orders the message stream with its records. Lock order: port,
// then OpenOutputPorts, then device. A note-on racing a deactivation either lands before it (and
// is released by it) or finds the port inactive and sends nothing, so an inactive port's counts
// are always 0. The send path allocates nothing.
class MidiOutputPort {
 public:
  // The most note-ons counted per channel and key. A device that stacks a voice per strike needs
  // one release per strike, but none keeps more than a few voices of one key sounding, so 16
  // covers real playing, while AllNotesOff stays within 16 x 2048 note-offs however many
  // note-ons a page sent.
  static constexpr int32_t kMaxNoteCount = 16;

  MidiOutputPort();
  // Deactivates, then pauses SysexLatency milliseconds so the device can finish long messages.
  virtual ~MidiOutputPort();
  MidiOutputPort(const MidiOutputPort&) = delete;
  MidiOutputPort& operator=(const MidiOutputPort&) = delete;

  int32_t PortId() const;
  // On an active port: leaves the old device and opens or joins the new one, which can raise
  // "Unable to open port" and leaves the port inactive with the new number stored.
  void SetPortId(int32_t value);

  bool Active() const;
  // Opening can raise MidiOutputPortError ("Unable to open port"); the port then stays inactive.
  void SetActive(bool value);

  int32_t SysexLatency() const;
  void SetSysexLatency(int32_t milliseconds);

  // The open device while active, else nullptr.
  platform::MidiOut* Handle() const;

  // Sends a channel message and records it. Anything a device would misread is neither sent nor
  // recorded, silently: a status outside 0x80-0xEF (system and meta events included), or a data
  // byte of the message with bit 7 set. The same holds for the calls below, whose channel must be
  // 0-15 and whose other bytes 0-127.
  void OutEvent(const EventData& data);
  // Sends one whole system message: system exclusive (0xF0 ... 0xF7) or a system common or
  // real-time message. Anything else (a channel message, a part of a message, an undefined
  // status) is not sent, silently. Nothing is recorded: the device's programs, controllers and
  // this port's note counts stay as they are, whatever a system-exclusive message does to the
  // device. Allocates nothing.
  void OutSystemMessage(std::span<const uint8_t> bytes);
  void NoteOn(uint8_t channel, uint8_t note, uint8_t velocity);
  void NoteOff(uint8_t channel, uint8_t note, uint8_t velocity);
  // Sends a program change only when the device's record differs; the bank is not used.
  void PatchChange(uint8_t bank, uint8_t patch, uint8_t channel);
  // Releases this port's sounding notes, then turns sustain off where the device has it on.
  void AllNotesOff();
  // Sends the default of every controller whose recorded value differs from it.
  void ResetControllers();

  // How many note-ons this port sent for the note that no note-off has matched yet, at most
  // kMaxNoteCount.
  int32_t NoteCount(uint8_t channel, uint8_t note) const;
  // The device's current program and recorded controller value; 0 when inactive.
  uint8_t Program(uint8_t channel) const;
  int32_t ControllerValue(uint8_t channel, uint8_t controller) const;

 protected:
  // The shared device opened (heard by the port that opened it) or closed (heard by the last
  // port to leave it). Called with the port list locked and possibly with this port's lock held:
  // an override must not call back into ports.
  virtual void DeviceOpened() {}
  virtual void DeviceClosed() {}

 private:
  friend class PhysicalOutputPort;

  // The *Locked helpers expect lock_ held. OutEventLocked sends and records a well-formed channel
  // message under the caller's hold of the device; the others take one themselves.
  void ActivateLocked();
  void DeactivateLocked();
  void OutEventLocked(PhysicalOutputPort::DeviceLock& device, const EventData& data);
  void AllNotesOffLocked();
  void ResetControllersLocked();

  mutable std::mutex lock_;
  int32_t port_id_ = 0;
  int32_t sysex_latency_ = 50;
  PhysicalOutputPort* physical_ = nullptr;
  int32_t slot_ = -1;
  std::array<std::array<int32_t, 128>, 16> note_counts_{};
};

}  // namespace tremolynx
