#include "ports/midi_output_port.h"

#include "platform/midi_messages.h"
#include "platform/tick_count.h"
#include "ports/default_controller_values.h"
#include "ports/open_output_ports.h"
#include "ports/physical_output_port.h"

namespace tremolynx {

namespace {

using namespace midi_status;

// A channel message that a device can take: a status from 0x80 to 0xEF and data bytes below 0x80.
// Only the data bytes the status carries count; the second byte of a program change or channel
// pressure is not part of the message. Anything else is refused rather than sent, because a
// device reads a stray status byte as the start of another message (an FF resets it, a lone F0
// leaves it waiting for the end of a system-exclusive message).
bool IsChannelMessage(const EventData& data) {
  if (data.status < 0x80 || data.status >= 0xF0) return false;
  if (data.data1 >= 0x80) return false;
  return kDataByteCounts[data.status >> 4] < 2 || data.data2 < 0x80;
}

constexpr bool IsChannel(uint8_t channel) {
  return channel < 16;
}

}  // namespace

MidiOutputPort::MidiOutputPort() = default;

MidiOutputPort::~MidiOutputPort() {
  SetActive(false);
  // The device is not asked whether its long messages are out: draining them is one pause.
  const int32_t latency = SysexLatency();
  if (latency > 0) platform::SleepMs(static_cast<uint32_t>(latency));
}

int32_t MidiOutputPort::PortId() const {
  std::lock_guard lock(lock_);
  return port_id_;
}

void MidiOutputPort::SetPortId(int32_t value) {
  std::lock_guard lock(lock_);
  if (value == port_id_) return;
  const bool was_active = physical_ != nullptr;
  if (was_active) DeactivateLocked();
  port_id_ = value;
  if (was_active) ActivateLocked();
}

bool MidiOutputPort::Active() const {
  std::lock_guard lock(lock_);
  return physical_ != nullptr;
}

void MidiOutputPort::SetActive(bool value) {
  std::lock_guard lock(lock_);
  if (value == (physical_ != nullptr)) return;
  if (value)
    ActivateLocked();
  else
    DeactivateLocked();
}

int32_t MidiOutputPort::SysexLatency() const {
  std::lock_guard lock(lock_);
  return sysex_latency_;
}

void MidiOutputPort::SetSysexLatency(int32_t milliseconds) {
  std::lock_guard lock(lock_);
  sysex_latency_ = milliseconds;
}

platform::MidiOut* MidiOutputPort::Handle() const {
  std::lock_guard lock(lock_);
  if (physical_ == nullptr) return nullptr;
  return PhysicalOutputPort::DeviceLock(*physical_).Handle();
}

void MidiOutputPort::ActivateLocked() {
  OpenOutputPorts::Guard list;
  if (PhysicalOutputPort* shared = OpenOutputPorts::Find(list, port_id_)) {
    // Joining sends nothing: the device keeps its programs and controllers.
    slot_ = shared->AddUser(list, this);
    physical_ = shared;
    return;
  }
  physical_ = PhysicalOutputPort::Create(list, port_id_, this);
  slot_ = 0;
}

void MidiOutputPort::DeactivateLocked() {
  AllNotesOffLocked();
  ResetControllersLocked();
  OpenOutputPorts::Guard list;
  PhysicalOutputPort* physical = physical_;
  physical_ = nullptr;
  physical->RemoveUser(list, slot_);
  slot_ = -1;
}

void MidiOutputPort::OutEvent(const EventData& data) {
  std::lock_guard lock(lock_);
  if (physical_ == nullptr || !IsChannelMessage(data)) return;
  PhysicalOutputPort::DeviceLock device(*physical_);
  OutEventLocked(device, data);
}

void MidiOutputPort::OutEventLocked(PhysicalOutputPort::DeviceLock& device, const EventData& data) {
  device.Send(data.ShortMessage());
  const uint8_t channel = data.status & 0x0F;
  switch (data.status & 0xF0) {
    case kNoteOn:
      if (data.data2 != 0) {
        int32_t& count = note_counts_[channel][data.data1];
        if (count < kMaxNoteCount) ++count;
        break;
      }
      [[fallthrough]];  // a note-on with velocity 0 is a note-off
    case kNoteOff:
      if (note_counts_[channel][data.data1] > 0) --note_counts_[channel][data.data1];
      break;
    case kController:
      device.SetController(channel, data.data1, data.data2);
      break;
    case kProgramChange:
      device.SetProgram(channel, data.data1);
      break;
    default:
      break;
  }
}

void MidiOutputPort::OutSystemMessage(std::span<const uint8_t> bytes) {
  if (!platform::IsWholeSystemMessage(bytes)) return;
  std::lock_guard lock(lock_);
  if (physical_ == nullptr) return;
  PhysicalOutputPort::DeviceLock(*physical_).SendLong(bytes);
}

// The channel is checked before it is added to the status: channel 16 would make a note-on 0xA0.
void MidiOutputPort::NoteOn(uint8_t channel, uint8_t note, uint8_t velocity) {
  if (!IsChannel(channel)) return;
  OutEvent(EventData(static_cast<uint8_t>(kNoteOn + channel), note, velocity));
}

void MidiOutputPort::NoteOff(uint8_t channel, uint8_t note, uint8_t velocity) {
  if (!IsChannel(channel)) return;
  OutEvent(EventData(static_cast<uint8_t>(kNoteOff + channel), note, velocity));
}

void MidiOutputPort::PatchChange(uint8_t /*bank*/, uint8_t patch, uint8_t channel) {
  if (!IsChannel(channel) || patch >= 0x80) return;
  std::lock_guard lock(lock_);
  if (physical_ == nullptr) return;
  PhysicalOutputPort::DeviceLock device(*physical_);
  if (device.Program(channel) == patch) return;
  OutEventLocked(device, EventData(static_cast<uint8_t>(kProgramChange + channel), patch, 0));
}

void MidiOutputPort::AllNotesOff() {
  std::lock_guard lock(lock_);
  AllNotesOffLocked();
}

void MidiOutputPort::AllNotesOffLocked() {
  if (physical_ == nullptr) return;
  // One hold of the device's lock: the releases go out back to back, and no other sender can
  // slip a note of this port in between.
  PhysicalOutputPort::DeviceLock device(*physical_);
  for (uint8_t channel = 0; channel < 16; ++channel)
    for (uint8_t note = 0; note < 128; ++note)
      while (note_counts_[channel][note] > 0)
        OutEventLocked(device, EventData(static_cast<uint8_t>(kNoteOff + channel), note, 0));
  const int32_t sustain_default = kDefaultControllerValues[kSustainController];
  for (uint8_t channel = 0; channel < 16; ++channel)
    if (device.Controller(channel, kSustainController) != sustain_default)
      OutEventLocked(device, EventData(static_cast<uint8_t>(kController + channel),
                                       kSustainController, static_cast<uint8_t>(sustain_default)));
}

void MidiOutputPort::ResetControllers() {
  std::lock_guard lock(lock_);
  ResetControllersLocked();
}

void MidiOutputPort::ResetControllersLocked() {
  if (physical_ == nullptr) return;
  PhysicalOutputPort::DeviceLock device(*physical_);
  for (uint8_t channel = 0; channel < 16; ++channel) {
    for (uint8_t controller = 0; controller < 128; ++controller) {
      const int32_t value = kDefaultControllerValues[controller];
      if (device.Controller(channel, controller) == value) continue;
      OutEventLocked(device, EventData(static_cast<uint8_t>(kController + channel), controller,
                                       static_cast<uint8_t>(value)));
    }
  }
}

int32_t MidiOutputPort::NoteCount(uint8_t channel, uint8_t note) const {
  std::lock_guard lock(lock_);
  if (channel >= 16 || note >= 128) return 0;
  return note_counts_[channel][note];
}

uint8_t MidiOutputPort::Program(uint8_t channel) const {
  std::lock_guard lock(lock_);
  if (physical_ == nullptr || channel >= 16) return 0;
  return PhysicalOutputPort::DeviceLock(*physical_).Program(channel);
}

int32_t MidiOutputPort::ControllerValue(uint8_t channel, uint8_t controller) const {
  std::lock_guard lock(lock_);
  if (physical_ == nullptr || channel >= 16 || controller >= 128) return 0;
  return PhysicalOutputPort::DeviceLock(*physical_).Controller(channel, controller);
}

}  // namespace tremolynx
