#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/midi_driver.h"
#include "platform/midi_in_device.h"
#include "platform/midi_out.h"

namespace tremolynx::platform {

// The process-wide list of MIDI devices. Output and input devices are numbered across the
// installed drivers in the order they were installed; device -1 (the system's default device)
// is device 0. The lists are taken at the first use after Install, and again only by Refresh.
// A number, once given, stays that device's until the next Install (the settings store device
// numbers): devices that appear later are numbered after the others, and a device that goes
// keeps its number, marked gone, so the number is never given to another device.
//
// Thread-safe; opening may block for as long as the driver takes, and so may a refresh.
class MidiRegistry {
 public:
  // Longest device name handed out, in bytes, as device capability records hold it.
  static constexpr size_t kMaxNameLength = 31;

  static void Install(std::vector<std::shared_ptr<MidiDriver>> drivers);

  // Takes the drivers' lists again: a new device gets the next number, a gone one is marked gone,
  // and one that is back (by its name, on the same driver) is present again under its number.
  // Returns whether any device appeared, went or came back. An open in progress finishes first.
  static bool Refresh();

  // Tells `on_change`, on a driver's thread, whenever the installed drivers' devices may have
  // changed (then Refresh says how). Returns whether every driver tells; the changes of those that
  // cannot are noticed only by refreshing now and then. Called again, it asks those that could not
  // tell again (a JACK server started since) and keeps `on_change` for the others. One watch at a
  // time, ended by Unwatch or the next Install.
  static bool Watch(std::function<void()> on_change);
  // Returns once no call of the watch's `on_change` runs or will run.
  static void Unwatch();

  // Every number ever given, gone devices included.
  static int OutputCount();
  static int InputCount();
  // False for a gone device and for a number out of range.
  static bool OutputPresent(int device);
  static bool InputPresent(int device);
  // The device's product name, at most kMaxNameLength bytes; empty for a number out of range.
  static std::string OutputName(int device);
  static std::string InputName(int device);

  // nullptr when there is no such device, it is gone or it cannot be opened. What a driver throws while
  // opening passes through unchanged.
  static std::unique_ptr<MidiOut> OpenOutput(int device, MidiOutEvents events = {});
  static std::unique_ptr<MidiInDevice> OpenInput(int device, MidiInListener* listener);
};

}  // namespace tremolynx::platform
