#include "sequence/midi_sequence.h"

#include <array>
#include <stdexcept>

namespace tremolynx {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Value of each byte as a hexadecimal digit, -1 for anything else.
constexpr std::array<int8_t, 256> kDigitValues = [] {
  std::array<int8_t, 256> values{};
  values.fill(-1);
  for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<int8_t>(i);
  for (int i = 0; i < 6; ++i) {
    values['A' + i] = static_cast<int8_t>(10 + i);
    values['a' + i] = static_cast<int8_t>(10 + i);
  }
  return values;
}();

// The fields of one group: offset and width, in text order.
struct Field {
  std::size_t offset;
  std::size_t width;
};
constexpr Field kKind{0, 1};
constexpr Field kTime{1, 8};
constexpr Field kChannel{9, 2};
constexpr Field kData1{11, 2};
constexpr Field kData2{13, 2};
constexpr Field kParam{15, 8};

// The field as the error message shows it: what() is a C string, so a zero byte would cut the
// message short; it is written as \x00. The log escapes every other control character.
std::string Quoted(std::string_view field) {
  std::string quoted;
  for (const char c : field) {
    if (c == '\0')
      quoted += "\\x00";
    else
      quoted += c;
  }
  return quoted;
}

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The field of the group at `group_offset` in `text`. At most eight digits, so the value always
// fits: from 80000000 up it is stored bit for bit.
uint32_t ReadField(std::string_view text, std::size_t group_offset, Field field) {
  const std::size_t begin = group_offset + field.offset;
  const std::string_view digits = text.substr(begin, field.width);
  uint32_t value = 0;
  for (const char c : digits) {
    const int digit = kDigitValues[static_cast<unsigned char>(c)];
    if (digit < 0) {
      // Fields are counted in bytes; the message quotes the field's last character whole, or
      // the log would hold a broken one.
      // Fields are read in order, so a character begun in an earlier field has failed there.
      std::size_t end = begin + digits.size();
      while (end < text.size() && IsContinuationByte(text[end])) ++end;
      throw SequenceTextError("'$" + Quoted(text.substr(begin, end - begin)) +
                              "' n'est pas une valeur entière correcte");
    }
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return value;
}

void WriteField(char* group, Field field, uint32_t value) {
  for (std::size_t i = field.width; i-- > 0; value >>= 4)
    group[field.offset + i] = kDigits[value & 0xF];
}

// The group at `offset` in `text`.
SequenceItem ReadItem(std::string_view text, std::size_t offset) {
  SequenceItem item;
  item.kind = static_cast<uint8_t>(ReadField(text, offset, kKind));
  item.time = ReadField(text, offset, kTime);
  item.channel = static_cast<uint16_t>(ReadField(text, offset, kChannel));
  item.data1 = static_cast<uint16_t>(ReadField(text, offset, kData1));
  item.data2 = static_cast<uint16_t>(ReadField(text, offset, kData2));
  item.param = ReadField(text, offset, kParam);
  // A loop marker's remaining repeats follow from its count, so a text saved during playback
  // still plays the whole loop.
  if (item.kind == sequence_kind::kLoopMarker && item.channel > 0)
    item.data1 = static_cast<uint16_t>(item.channel - 1);
  return item;
}

void WriteItem(char* group, const SequenceItem& item) {
  WriteField(group, kKind, item.kind);
  WriteField(group, kTime, item.time);
  WriteField(group, kChannel, item.channel);
  WriteField(group, kData1, item.data1);
  WriteField(group, kData2, item.data2);
  WriteField(group, kParam, item.param);
}

}  // namespace

std::shared_ptr<MidiSequence> MidiSequence::CreateFromText(std::string_view text) {
  // This system never writes a partial group; reading one would take digits of the group before
  // it, so such a text is refused as a whole.
  if (text.size() % kTextItemLength != 0)
    throw SequenceTextError("Sequence text of " + std::to_string(text.size()) +
                            " characters is not made of 23-character items");
  auto sequence = std::make_shared<MidiSequence>();
  SequenceItems& items = sequence->items_;  // not shared yet: no lock needed
  for (std::size_t offset = 0; offset < text.size(); offset += kTextItemLength)
    items.push_back(ReadItem(text, offset));
  return sequence;
}

std::string MidiSequence::AsText() const {
  std::lock_guard lock(mutex_);
  std::string text(items_.size() * kTextItemLength, '\0');
  char* group = text.data();
  for (const SequenceItem& item : items_) {
    WriteItem(group, item);
    group += kTextItemLength;
  }
  return text;
}

void MidiSequence::AddItem(uint8_t kind, uint32_t time, uint16_t channel, uint16_t data1,
                           uint16_t data2) {
  Append({.kind = kind, .time = time, .channel = channel, .data1 = data1, .data2 = data2});
}

void MidiSequence::Append(const SequenceItem& item) {
  {
    std::lock_guard lock(mutex_);
    items_.push_back(item);
  }
  item_added_.notify_all();
}

int32_t MidiSequence::Count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int32_t>(items_.size());
}

SequenceItem MidiSequence::Item(int32_t index) const {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<std::size_t>(index) >= items_.size())
    throw std::out_of_range("Sequence item index " + std::to_string(index) + " out of range");
  return items_[static_cast<std::size_t>(index)];
}

std::vector<SequenceItem> MidiSequence::Snapshot() const {
  std::lock_guard lock(mutex_);
  return {items_.begin(), items_.end()};
}

}  // namespace tremolynx
