/*
 * Turns comma-separated argument text into strings and converts single fields to 32-bit integers.
 * IntField hands its field to ParseInteger, whose refusals are built by NotAnInteger.
 */
#include "host/base/command_args.h"

#include <charconv>

#include "host/base/log_text.h"

namespace tremolynx {

ArgumentList SplitArgs(std::string_view text) {
  ArgumentList fields(1);
  if (text.empty()) return fields;
  // Stops before the last character, which is appended below unexamined: "," gives one field
  // holding ",".
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == ',')
      fields.emplace_back();
    else
      fields.back() += text[i];
  }
  fields.back() += text.back();
  return fields;
}

int32_t ParseInteger(std::string_view text) {
  std::string_view digits = text;
  // from_chars takes a minus sign but not a plus sign, and must not see both.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    // Without this, "+-5" would be left as "-5" and accepted; emptying the digits forces the
    // refusal.
    if (!digits.empty() && digits.front() == '-') digits = {};
  }
  int32_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value, 10);
  // For "12a" from_chars succeeds with 12, so only stop != end reveals the leftover.
  if (digits.empty() || error != std::errc() || stop != end) throw NotAnInteger(text);
  return value;
}

ArgumentError NotAnInteger(std::string_view text) {
  return ArgumentError("'" + Shortened(text, kMaxQuotedBytes) +
                       "' n'est pas une valeur entière correcte");
}

int32_t IntField(const ArgumentList& fields, size_t index) {
  return ParseInteger(index < fields.size() ? std::string_view(fields[index]) : std::string_view());
}

}  // namespace tremolynx
