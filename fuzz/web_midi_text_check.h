#pragma once

// What must hold for any text given to the Web MIDI readers (midiSend's bytes, program times,
// device ids): each either refuses it with Exception or reads it, and what it reads is the text
// itself. A device id read names the text exactly as the program writes it; a program time read
// is digits only; bytes read are whole messages, in order, covering every byte, which written as
// hex give the text back in capital letters. Shared by the fuzzer and by the test that replays the
// corpus and past findings.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/web_midi/web_midi_text.h"
#include "platform/exception.h"
#include "platform/midi_messages.h"

namespace tremolynx::fuzz {

inline void RequireWebMidi(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "Web MIDI text check failed: %s\n", what);
  std::abort();
}

inline void CheckDeviceId(char kind, std::string_view text) {
  const std::optional<int> device = ParseDeviceId(kind, text);
  if (!device) return;
  RequireWebMidi(*device >= 0, "a device number is never negative");
  RequireWebMidi(DeviceId(kind, *device).toStdString() == text,
                 "an id read is the id the program writes for that device");
}

inline void CheckProgramTime(std::string_view text) {
  try {
    ParseProgramTime(text);
  } catch (const Exception&) {
    return;
  }
  RequireWebMidi(!text.empty() && std::all_of(text.begin(), text.end(),
                                              [](char c) { return c >= '0' && c <= '9'; }),
                 "a program time read is digits only");
}

inline void CheckMidiMessages(std::string_view text, size_t max_messages) {
  MidiMessages parsed;
  try {
    parsed = ParseMidiMessages("midiSend", text, max_messages);
  } catch (const Exception&) {
    return;
  }
  RequireWebMidi(!parsed.messages.empty(), "bytes read hold a message");
  RequireWebMidi(parsed.messages.size() <= max_messages, "no more messages than the bound");
  size_t offset = 0;
  bool sysex = false;
  for (const MidiMessages::Range& range : parsed.messages) {
    RequireWebMidi(range.offset == offset && range.length > 0, "messages follow each other");
    const std::span<const uint8_t> message = parsed.Message(range);
    const uint8_t status = message[0];
    RequireWebMidi(status >= 0x80 && status != 0xF7 && !platform::IsUndefinedSystemStatus(status),
                   "a message begins with a defined status");
    if (status == 0xF0) {
      sysex = true;
      RequireWebMidi(message.back() == 0xF7, "system exclusive ends with F7");
      RequireWebMidi(std::all_of(message.begin() + 1, message.end() - 1,
                                 [](uint8_t byte) { return byte < 0x80; }),
                     "system exclusive holds data bytes only");
    } else {
      RequireWebMidi(range.length == static_cast<size_t>(platform::ShortMessageLength(status)),
                     "a short message has its length");
      RequireWebMidi(
          std::all_of(message.begin() + 1, message.end(), [](uint8_t byte) { return byte < 0x80; }),
          "a short message's data bytes are data bytes");
    }
    offset += range.length;
  }
  RequireWebMidi(offset == parsed.bytes.size(), "the messages cover every byte");
  RequireWebMidi(sysex == parsed.has_system_exclusive, "system exclusive is flagged");
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  RequireWebMidi(HexText(parsed.bytes).toStdString() == upper, "the bytes give the text back");
}

// The whole input through every reader: as ids of both kinds, as a time, and as bytes under a
// small bound (so that the bound is met often) and the program's own.
inline void CheckWebMidiTextInput(std::span<const uint8_t> data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  CheckDeviceId('o', text);
  CheckDeviceId('i', text);
  CheckProgramTime(text);
  CheckMidiMessages(text, 4);
  CheckMidiMessages(text, 65536);
}

}  // namespace tremolynx::fuzz
