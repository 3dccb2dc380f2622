#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tremolynx {

// The texts of the Web MIDI commands and variables (docs/protocol.md, "Web MIDI"): program time,
// device ids and MIDI messages as hex digits. Plain functions, callable from any thread.

// Program time: microseconds on the monotonic clock (std::chrono::steady_clock).
uint64_t ProgramTimeNow();

// A program time field: decimal digits only, in the range of an unsigned 64-bit integer.
// Anything else raises ArgumentError with the message of every bad integer,
// "'<text>' n'est pas une valeur entière correcte".
uint64_t ParseProgramTime(std::string_view text);

// The device number of an id of the given kind ('o' output, 'i' input): the letter and the
// number in decimal as the program writes it ("o0", "i12"; not "o01", "o+1", "O0"). Nothing for
// any other text; the caller checks the number against its list.
std::optional<int> ParseDeviceId(char kind, std::string_view id);
QString DeviceId(char kind, int device);

// One or more whole MIDI messages, as midiSend takes them: the bytes and where each message
// starts and ends in them.
struct MidiMessages {
  std::vector<uint8_t> bytes;
  struct Range {
    size_t offset;
    size_t length;
  };
  std::vector<Range> messages;
  bool has_system_exclusive = false;

  std::span<const uint8_t> Message(const Range& range) const {
    return std::span<const uint8_t>(bytes).subspan(range.offset, range.length);
  }
};

// Reads hex digits (two per byte, either letter case, no separators) as whole MIDI messages, in
// one pass, so that a refusal stops the reading where it is found:
// channel messages with all their data bytes, system exclusive from 0xF0 to 0xF7 with data bytes
// only between, system common and real-time messages with their data bytes. Refused, with
// Exception("<command>: <why>"): no bytes, an odd number of digits, a character that is no hex
// digit, a data byte where a status byte must be (running status included), an undefined status
// (0xF4, 0xF5, 0xFD), a lone 0xF7, a message cut short, a status byte inside a system-exclusive
// message, a system-exclusive message without its end, more than `max_messages` messages (found
// as soon as the one too many begins, so that a refused text costs no more than its bytes).
MidiMessages ParseMidiMessages(const char* command, std::string_view hex, size_t max_messages);

// The bytes as hex digits, capitals, no separators.
QString HexText(std::span<const uint8_t> bytes);

}  // namespace tremolynx
