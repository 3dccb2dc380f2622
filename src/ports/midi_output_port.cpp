#include "ports/midi_output_port.h"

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
bool IsChannelMessage(const TEventData& data) {
  if (data.Status < 0x80 || data.Status >= 0xF0) return false;
  if (data.Data1 >= 0x80) return false;
  return DataByteCounts[data.Status >> 4] < 2 || data.Data2 < 0x80;
}

constexpr bool IsChannel(uint8_t channel) {
  return channel < 16;
}

}  // namespace

TMidiOutputPort::TMidiOutputPort() = default;

TMidiOutputPort::~TMidiOutputPort() {
  SetActive(false);
  // Nothing in this system hands long messages to a device, so draining them is one pause.
  const int32_t latency = SysexLatency();
  if (latency > 0) platform::SleepMs(static_cast<uint32_t>(latency));
}

int32_t TMidiOutputPort::PortId() const {
  std::lock_guard lock(FLock);
  return FPortId;
}

void TMidiOutputPort::SetPortId(int32_t value) {
  std::lock_guard lock(FLock);
  if (value == FPortId) return;
  const bool wasActive = FPhysical != nullptr;
  if (wasActive) DeactivateLocked();
  FPortId = value;
  if (wasActive) ActivateLocked();
}

bool TMidiOutputPort::Active() const {
  std::lock_guard lock(FLock);
  return FPhysical != nullptr;
}

void TMidiOutputPort::SetActive(bool value) {
  std::lock_guard lock(FLock);
  if (value == (FPhysical != nullptr)) return;
  if (value)
    ActivateLocked();
  else
    DeactivateLocked();
}

int32_t TMidiOutputPort::SysexLatency() const {
  std::lock_guard lock(FLock);
  return FSysexLatency;
}

void TMidiOutputPort::SetSysexLatency(int32_t milliseconds) {
  std::lock_guard lock(FLock);
  FSysexLatency = milliseconds;
}

platform::MidiOut* TMidiOutputPort::Handle() const {
  std::lock_guard lock(FLock);
  if (FPhysical == nullptr) return nullptr;
  return TPhysicalOutputPort::DeviceLock(*FPhysical).Handle();
}

void TMidiOutputPort::ActivateLocked() {
  OpenOutputPorts::Guard list;
  if (TPhysicalOutputPort* shared = OpenOutputPorts::Find(list, FPortId)) {
    // Joining sends nothing: the device keeps its programs and controllers.
    FSlot = shared->AddUser(list, this);
    FPhysical = shared;
    return;
  }
  FPhysical = TPhysicalOutputPort::Create(list, FPortId, this);
  FSlot = 0;
}

void TMidiOutputPort::DeactivateLocked() {
  AllNotesOffLocked();
  ResetControllersLocked();
  OpenOutputPorts::Guard list;
  TPhysicalOutputPort* physical = FPhysical;
  FPhysical = nullptr;
  physical->RemoveUser(list, FSlot);
  FSlot = -1;
}

void TMidiOutputPort::OutEvent(const TEventData& data) {
  std::lock_guard lock(FLock);
  if (FPhysical == nullptr || !IsChannelMessage(data)) return;
  TPhysicalOutputPort::DeviceLock device(*FPhysical);
  OutEventLocked(device, data);
}

void TMidiOutputPort::OutEventLocked(TPhysicalOutputPort::DeviceLock& device,
                                     const TEventData& data) {
  device.Send(data.ShortMessage());
  const uint8_t channel = data.Status & 0x0F;
  switch (data.Status & 0xF0) {
    case kNoteOn:
      if (data.Data2 != 0) {
        ++FNoteCounts[channel][data.Data1];
        break;
      }
      [[fallthrough]];  // a note-on with velocity 0 is a note-off
    case kNoteOff:
      if (FNoteCounts[channel][data.Data1] > 0) --FNoteCounts[channel][data.Data1];
      break;
    case kController:
      device.SetController(channel, data.Data1, data.Data2);
      break;
    case kProgramChange:
      device.SetProgram(channel, data.Data1);
      break;
    default:
      break;
  }
}

// The channel is checked before it is added to the status: channel 16 would make a note-on 0xA0.
void TMidiOutputPort::NoteOn(uint8_t channel, uint8_t note, uint8_t velocity) {
  if (!IsChannel(channel)) return;
  OutEvent(TEventData(static_cast<uint8_t>(kNoteOn + channel), note, velocity));
}

void TMidiOutputPort::NoteOff(uint8_t channel, uint8_t note, uint8_t velocity) {
  if (!IsChannel(channel)) return;
  OutEvent(TEventData(static_cast<uint8_t>(kNoteOff + channel), note, velocity));
}

void TMidiOutputPort::PatchChange(uint8_t /*bank*/, uint8_t patch, uint8_t channel) {
  if (!IsChannel(channel) || patch >= 0x80) return;
  std::lock_guard lock(FLock);
  if (FPhysical == nullptr) return;
  TPhysicalOutputPort::DeviceLock device(*FPhysical);
  if (device.Program(channel) == patch) return;
  OutEventLocked(device, TEventData(static_cast<uint8_t>(kProgramChange + channel), patch, 0));
}

void TMidiOutputPort::AllNotesOff() {
  std::lock_guard lock(FLock);
  AllNotesOffLocked();
}

void TMidiOutputPort::AllNotesOffLocked() {
  if (FPhysical == nullptr) return;
  // One hold of the device's lock: the releases go out back to back, and no other sender can
  // slip a note of this port in between.
  TPhysicalOutputPort::DeviceLock device(*FPhysical);
  for (uint8_t channel = 0; channel < 16; ++channel)
    for (uint8_t note = 0; note < 128; ++note)
      while (FNoteCounts[channel][note] > 0)
        OutEventLocked(device, TEventData(static_cast<uint8_t>(kNoteOff + channel), note, 0));
  const int32_t sustainDefault = DefaultControllerValues[kSustainController];
  for (uint8_t channel = 0; channel < 16; ++channel)
    if (device.Controller(channel, kSustainController) != sustainDefault)
      OutEventLocked(device, TEventData(static_cast<uint8_t>(kController + channel),
                                        kSustainController, static_cast<uint8_t>(sustainDefault)));
}

void TMidiOutputPort::ResetControllers() {
  std::lock_guard lock(FLock);
  ResetControllersLocked();
}

void TMidiOutputPort::ResetControllersLocked() {
  if (FPhysical == nullptr) return;
  TPhysicalOutputPort::DeviceLock device(*FPhysical);
  for (uint8_t channel = 0; channel < 16; ++channel) {
    for (uint8_t controller = 0; controller < 128; ++controller) {
      const int32_t value = DefaultControllerValues[controller];
      if (device.Controller(channel, controller) == value) continue;
      OutEventLocked(device, TEventData(static_cast<uint8_t>(kController + channel), controller,
                                        static_cast<uint8_t>(value)));
    }
  }
}

int32_t TMidiOutputPort::NoteCount(uint8_t channel, uint8_t note) const {
  std::lock_guard lock(FLock);
  if (channel >= 16 || note >= 128) return 0;
  return FNoteCounts[channel][note];
}

uint8_t TMidiOutputPort::Program(uint8_t channel) const {
  std::lock_guard lock(FLock);
  if (FPhysical == nullptr || channel >= 16) return 0;
  return TPhysicalOutputPort::DeviceLock(*FPhysical).Program(channel);
}

int32_t TMidiOutputPort::ControllerValue(uint8_t channel, uint8_t controller) const {
  std::lock_guard lock(FLock);
  if (FPhysical == nullptr || channel >= 16 || controller >= 128) return 0;
  return TPhysicalOutputPort::DeviceLock(*FPhysical).Controller(channel, controller);
}

void TMidiOutputPort::DeviceMessage(uint32_t /*message*/, uintptr_t /*param1*/,
                                    uintptr_t /*param2*/) {
}

}  // namespace tremolynx
