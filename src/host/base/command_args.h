#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exception.h"

namespace tremolynx {

// The fields of one command argument text.
using ArgumentList = std::vector<std::string>;

// The error of a text that is not a decimal integer. Its message is the one the movie's side has
// always seen in the log, in French.
class ArgumentError : public Exception {
 public:
  using Exception::Exception;
};

// Splits a command's argument text at commas. The last character always belongs to the last
// field, so a trailing comma stays in it ("1,2," gives "1" and "2,"); the empty text gives one
// empty field. Nothing is trimmed.
ArgumentList SplitArgs(std::string_view text);

// How much of a bad field the conversion error quotes: the field comes from the movie and may be
// megabytes long, and the message ends up in the error log.
constexpr size_t kMaxQuotedBytes = 256;

// Converts a signed 32-bit decimal integer (optional sign, digits, nothing else). Empty text,
// any other character and values out of range raise ArgumentError with
// "'<text>' n'est pas une valeur entière correcte", where a text longer than kMaxQuotedBytes is
// cut and followed by "...".
int32_t ParseInteger(std::string_view text);
// The conversion error above, for `text`; other readers of integers raise it too.
ArgumentError NotAnInteger(std::string_view text);

// Field `index` of `fields` converted by ParseInteger. A missing field raises the conversion error
// of the empty text: a command with too few fields fails like one with an empty field.
int32_t IntField(const ArgumentList& fields, size_t index);

// The first N fields of `args` converted by IntField, left to right: the first bad field is the
// one reported, and nothing is returned when any field is bad.
template <size_t N>
std::array<int32_t, N> IntFields(std::string_view args) {
  const ArgumentList fields = SplitArgs(args);
  std::array<int32_t, N> values{};
  for (size_t i = 0; i < N; ++i) values[i] = IntField(fields, i);
  return values;
}

}  // namespace tremolynx
