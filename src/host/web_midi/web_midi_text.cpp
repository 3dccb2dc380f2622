/*
 * Turns the text forms of program times, device ids and message bytes into values, and ids and
 * bytes back into text. A device id that does not parse gives an empty optional, while a bad time
 * or bad message text throws, so a caller gets a whole result or none. ParseMidiMessages appends
 * each byte as it decodes it and notes where each message lies, so bytes must be read in order.
 * Nothing here keeps state between calls.
 */
#include "host/web_midi/web_midi_text.h"

#include <charconv>
#include <chrono>
#include <string>

#include "host/base/command_args.h"
#include "host/base/log_text.h"
#include "platform/exception.h"
#include "platform/midi_messages.h"

namespace tremolynx {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ByteText(uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 0x0F];
}

[[noreturn]] void Refuse(const char* command, const std::string& why) {
  throw Exception(std::string(command) + ": " + why);
}

}  // namespace

uint64_t ProgramTimeNow() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

uint64_t ParseProgramTime(std::string_view text) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no sign for an unsigned type, so digits are all it reads.
  const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
  // from_chars stops without an error at the first character it cannot use: "12x" yields 12 with
  // stop at the x. Comparing stop with end refuses such a tail, and error catches a number too
  // large for 64 bits.
  if (text.empty() || error != std::errc() || stop != end) throw NotAnInteger(text);
  return value;
}

std::optional<int> ParseDeviceId(char kind, std::string_view id) {
  // At most 9 digits: a device number fits an int.
  if (id.size() < 2 || id.size() > 10 || id[0] != kind) return std::nullopt;
  const std::string_view digits = id.substr(1);
  // from_chars reads a minus sign for a signed type: "o-0" would name output 0.
  if (digits[0] < '0' || digits[0] > '9') return std::nullopt;
  // One spelling per device number: "o0" passes, "o00" and "o01" do not.
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  int value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value, 10);
  if (error != std::errc() || stop != end || value < 0) return std::nullopt;
  return value;
}

QString DeviceId(char kind, int device) {
  return QLatin1Char(kind) + QString::number(device);
}

MidiMessages ParseMidiMessages(const char* command, std::string_view hex, size_t max_messages) {
  if (hex.empty()) Refuse(command, "no bytes to send");
  if (hex.size() % 2 != 0)
    Refuse(command, "odd number of hex digits (" + std::to_string(hex.size()) + ")");
  const size_t count = hex.size() / 2;
  MidiMessages parsed;
  // Room for every byte, though only what is read is touched: a refusal stops the reading.
  parsed.bytes.reserve(count);
  std::vector<uint8_t>& bytes = parsed.bytes;
  // Reads byte `index` of the text, which is the next one to be kept.
  const auto read = [&](size_t index) {
    const size_t i = index * 2;
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) {
      // The position counts characters, not bytes, and names the first bad digit of the pair: for
      // "903G" it is 3.
      const size_t at = high < 0 ? i : i + 1;
      Refuse(command, "'" + EscapedLine(hex.substr(at, 1), 8) + "' at " + std::to_string(at) +
                          " is not a hex digit");
    }
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    return bytes.back();
  };
  // At the top of each turn bytes holds exactly start bytes, which lets read append in step with
  // the index. "903C40F8" gives the range {0, 3}, then start is 3 and 0xF8 gives {3, 1}.
  for (size_t start = 0; start < count;) {
    // Checked before the next status is read, so exactly max_messages pass and a limit of 0
    // refuses any text that gets here.
    if (parsed.messages.size() == max_messages)
      Refuse(command, "more than " + std::to_string(max_messages) + " messages in one send");
    const uint8_t status = read(start);
    // Made only for a refusal: the happy path allocates nothing per message.
    const auto where = [&] {
      return "byte " + std::to_string(start) + " (" + ByteText(status) + ")";
    };
    if (status < 0x80) Refuse(command, where() + " is a data byte where a status byte must be");
    if (status == 0xF7)
      Refuse(command, where() + " ends a system-exclusive message that never began");
    if (platform::IsUndefinedSystemStatus(status)) Refuse(command, where() + " is no MIDI status");
    size_t length = 0;
    if (status == 0xF0) {
      size_t end = start + 1;
      while (end < count && read(end) < 0x80) ++end;
      // The loop has already stored the byte that stopped it, so bytes[end] exists below unless
      // the text ran out, which must be ruled out first.
      if (end == count)
        Refuse(command, "the system-exclusive message at byte " + std::to_string(start) +
                            " has no end (0xF7)");
      if (bytes[end] != 0xF7)
        Refuse(command, "byte " + std::to_string(end) + " (" + ByteText(bytes[end]) +
                            ") is a status byte inside a system-exclusive message");
      // Both frame bytes count: F0 7E F7 at start 0 stops at end 2 and has length 3.
      length = end + 1 - start;
      parsed.has_system_exclusive = true;
    } else {
      length = static_cast<size_t>(platform::ShortMessageLength(status));
      // The test against count comes first, as read would otherwise index past the text.
      for (size_t i = start + 1; i < start + length; ++i)
        if (i >= count || read(i) >= 0x80)
          Refuse(command, "the message at " + where() + " needs " + std::to_string(length - 1) +
                              (length == 2 ? " data byte" : " data bytes"));
    }
    parsed.messages.push_back({start, length});
    start += length;
  }
  return parsed;
}

QString HexText(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size() * 2));
  for (const uint8_t byte : bytes) {
    text += QLatin1Char(kDigits[byte >> 4]);
    text += QLatin1Char(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace tremolynx
