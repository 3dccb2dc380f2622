#pragma once

// What must hold for any bytes given to the exchange text reader: it refuses them with
// SequenceTextError exactly when their length is no multiple of 23 or one of them is no hexadecimal
// digit, with a whole message; otherwise it makes one item per group, and writing the items gives
// the text back in capital letters, a loop marker's repeats recomputed from its count, and that
// text reads back to the same items. Shared by the fuzzer and by the test that replays the
// corpus and past findings.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "sequence/midi_sequence.h"

namespace tremolynx::fuzz {

inline void RequireText(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "sequence text check failed: %s\n", what);
  std::abort();
}

inline bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

inline void CheckSequenceTextInput(std::span<const uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  constexpr std::size_t kGroup = MidiSequence::kTextItemLength;
  bool readable = text.size() % kGroup == 0;
  for (const char c : text) readable = readable && std::isxdigit(static_cast<unsigned char>(c));

  std::shared_ptr<MidiSequence> sequence;
  try {
    sequence = MidiSequence::CreateFromText(text);
  } catch (const SequenceTextError& error) {
    RequireText(!readable, "a readable text is refused");
    const std::string_view message = error.what();
    RequireText(EndsWith(message, "' n'est pas une valeur entière correcte") ||
                    EndsWith(message, "characters is not made of 23-character items"),
                "the refusal's message is whole");
    return;
  }
  RequireText(readable, "an unreadable text is accepted");
  RequireText(static_cast<std::size_t>(sequence->Count()) == text.size() / kGroup,
              "one item per group");

  std::string expected(text);
  for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::size_t group = 0; group < expected.size(); group += kGroup) {
    const auto channel = std::stoul(expected.substr(group + 9, 2), nullptr, 16);
    if (expected[group] == '5' && channel > 0) {
      expected[group + 11] = kDigits[(channel - 1) >> 4];
      expected[group + 12] = kDigits[(channel - 1) & 0xF];
    }
  }
  const std::string written = sequence->AsText();
  RequireText(written == expected, "the text comes back in capitals");
  RequireText(MidiSequence::CreateFromText(written)->Snapshot() == sequence->Snapshot(),
              "the written text reads back to the same items");
}

}  // namespace tremolynx::fuzz
