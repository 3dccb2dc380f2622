#include "sequence/midi_sequence.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace tremolynx {
namespace {

TSequenceItem MakeItem(uint8_t kind, uint32_t time, uint16_t channel, uint16_t data1,
                       uint16_t data2, uint32_t param) {
  TSequenceItem item;
  item.Kind = kind;
  item.Time = time;
  item.Channel = channel;
  item.Data1 = data1;
  item.Data2 = data2;
  item.Param = param;
  return item;
}

struct TTextCase {
  const char* Name;
  std::string Text;
  TSequenceItem Item;
  std::string WrittenBack;
};

void PrintTo(const TTextCase& c, std::ostream* out) {
  *out << c.Name;
}

class ExchangeText : public ::testing::TestWithParam<TTextCase> {};

TEST_P(ExchangeText, ReadsTheGroupAndWritesItBackInCapitals) {
  const TTextCase& c = GetParam();
  const auto sequence = TMidiSequence::CreateFromText(c.Text);
  ASSERT_EQ(sequence->Count(), 1);
  EXPECT_EQ(sequence->Item(0), c.Item);
  EXPECT_EQ(sequence->AsText(), c.WrittenBack);
}

INSTANTIATE_TEST_SUITE_P(
    Groups, ExchangeText,
    ::testing::Values(
        TTextCase{"NoteOn", "0000003E8003C6400000000", MakeItem(0, 1000, 0, 60, 100, 0),
                  "0000003E8003C6400000000"},
        TTextCase{"TimedNote", "2000000FA09247F000001F4", MakeItem(2, 250, 9, 36, 127, 500),
                  "2000000FA09247F000001F4"},
        TTextCase{"SmallLetters", "000000abc003c6400000000", MakeItem(0, 2748, 0, 60, 100, 0),
                  "000000ABC003C6400000000"},
        // Field order in the text differs from the declaration order: Param comes last.
        TTextCase{"FullRangeTimeAndParam", "1FFFFFFFFfeDCba80000001",
                  MakeItem(1, 0xFFFFFFFF, 0xFE, 0xDC, 0xBA, 0x80000001), "1FFFFFFFFFEDCBA80000001"},
        // A loop marker's remaining repeats come from its count, not from the text.
        TTextCase{"LoopMarkerRepeatsFromCount", "5000007D0037F0000000064",
                  MakeItem(5, 2000, 3, 2, 0, 100), "5000007D003020000000064"},
        TTextCase{"LoopMarkerWithoutEndKeepsData1", "5000007D0007F0000000064",
                  MakeItem(5, 2000, 0, 0x7F, 0, 100), "5000007D0007F0000000064"},
        TTextCase{"UnknownKindKept", "F0000000102030400000005", MakeItem(15, 1, 2, 3, 4, 5),
                  "F0000000102030400000005"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ExchangeTextSequence, EmptyTextIsEmptySequenceAndBack) {
  const auto sequence = TMidiSequence::CreateFromText("");
  EXPECT_EQ(sequence->Count(), 0);
  EXPECT_EQ(sequence->AsText(), "");
}

TEST(ExchangeTextSequence, ItemsKeepTextOrderAndRoundTrip) {
  const std::string text =
      "0000003E8003C6400000000"
      "2000000FA09247F000001F4"
      "90000000000000000000000";
  const auto sequence = TMidiSequence::CreateFromText(text);
  ASSERT_EQ(sequence->Count(), 3);
  EXPECT_EQ(sequence->Item(0).Time, 1000u);
  EXPECT_EQ(sequence->Item(1).Kind, 2);
  EXPECT_EQ(sequence->Item(2).Kind, 9);
  EXPECT_EQ(sequence->AsText(), text);
}

}  // namespace
}  // namespace tremolynx
