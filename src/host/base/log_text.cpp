#include "host/base/log_text.h"

namespace tremolynx {

namespace {

constexpr std::string_view kCutMark = "...";

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::string_view Escape(char c, char (&buffer)[4]) {
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\\':
      return "\\\\";
    default:
      break;
  }
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte != 0x7F) return {};
  constexpr char kHex[] = "0123456789abcdef";
  buffer[0] = '\\';
  buffer[1] = 'x';
  buffer[2] = kHex[byte >> 4];
  buffer[3] = kHex[byte & 0xF];
  return {buffer, 4};
}

}  // namespace

std::string Shortened(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t cut = max_bytes;
  while (cut > 0 && IsContinuationByte(text[cut])) --cut;
  return std::string(text.substr(0, cut)) + std::string(kCutMark);
}

std::string EscapedLine(std::string_view text, size_t max_bytes) {
  std::string line;
  // The length of `line` at the last character boundary of `text`, where a cut may fall.
  size_t boundary = 0;
  char buffer[4];
  for (const char c : text) {
    if (!IsContinuationByte(c)) boundary = line.size();
    const std::string_view escape = Escape(c, buffer);
    const size_t added = escape.empty() ? 1 : escape.size();
    if (line.size() + added > max_bytes) {
      // An escape is added whole or not at all; a multi-byte character must not lose its tail.
      if (IsContinuationByte(c)) line.resize(boundary);
      return line.append(kCutMark);
    }
    if (escape.empty())
      line += c;
    else
      line.append(escape);
  }
  return line;
}

}  // namespace tremolynx
