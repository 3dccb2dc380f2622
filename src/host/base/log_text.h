#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tremolynx {

// Text from outside (a movie's argument, a file's content) on its way into the error log, made
// safe to keep: short, and on one line. Plain C++, callable from any thread.

// `text` when it has at most `max_bytes` bytes; otherwise its longest prefix of at most `max_bytes`
// bytes that does not split a UTF-8 character, followed by "...".
std::string Shortened(std::string_view text, size_t max_bytes);

// `text` as one log line: every control character written as an escape (\n, \r, \t, else \xNN)
// and the backslash doubled, so that neither a line break nor an escape can be forged; cut like
// Shortened once the escaped text would pass `max_bytes`. Only as much of `text` as fits is read.
std::string EscapedLine(std::string_view text, size_t max_bytes);

}  // namespace tremolynx
