/*
 * Checks how a comma-separated argument text becomes fields and how a field becomes a 32-bit
 * integer, including the exact message thrown for a bad one.
 */
#include "host/base/command_args.h"

#include <gtest/gtest.h>

namespace tremolynx {
namespace {

std::string Repeated(std::string_view piece, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += piece;
  return text;
}

// A comma separates only when something follows it, so "," stays one field. An empty text gives
// one empty field, not an empty list.
TEST(SplitArgs, SplitsAtCommasButKeepsATrailingOneInTheLastField) {
  const std::pair<std::string, ArgumentList> cases[] = {
      {"0,60,100", {"0", "60", "100"}},
      {"a,,b", {"a", "", "b"}},
      {",x", {"", "x"}},
      {"1,2,", {"1", "2,"}},
      {"", {""}},
      {",", {","}},
      {" 7 , 8", {" 7 ", " 8"}},
  };
  for (const auto& [text, fields] : cases) EXPECT_EQ(SplitArgs(text), fields) << text;
}

TEST(ParseInteger, TakesSigned32BitDecimalsOnly) {
  EXPECT_EQ(ParseInteger("36"), 36);
  EXPECT_EQ(ParseInteger("-5"), -5);
  EXPECT_EQ(ParseInteger("+5"), 5);
  EXPECT_EQ(ParseInteger("2147483647"), 2147483647);
  EXPECT_EQ(ParseInteger("-2147483648"), INT32_MIN);
  // "2," is what SplitArgs leaves as the last field of "1,2,", so a trailing comma fails here.
  for (const char* bad :
       {"", " 1", "1 ", "1x", "0x10", "2147483648", "-", "+", "+-1", "1.5", "2,"}) {
    try {
      ParseInteger(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const ArgumentError& error) {
      EXPECT_EQ(error.what(), "'" + std::string(bad) + "' n'est pas une valeur entière correcte");
    }
  }
}

TEST(ParseInteger, QuotesOnlyTheStartOfAHugeBadField) {
  const std::string cut = "...' n'est pas une valeur entière correcte";
  // The limit counts bytes, and é takes two in UTF-8. Were it 8, the second case would keep x and
  // (8 - 1) / 2 = 3 whole é, 7 bytes. A field of exactly the limit is quoted whole, without dots.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(8 * 1024 * 1024, '7') + "x", "'" + std::string(kMaxQuotedBytes, '7') + cut},
      // The cut falls inside the last "é": all of it goes.
      {"x" + Repeated("é", kMaxQuotedBytes), "'x" + Repeated("é", (kMaxQuotedBytes - 1) / 2) + cut},
      {std::string(kMaxQuotedBytes, 'y'),
       "'" + std::string(kMaxQuotedBytes, 'y') + "' n'est pas une valeur entière correcte"},
  };
  for (const auto& [field, message] : cases) {
    try {
      ParseInteger(field);
      ADD_FAILURE() << "accepted " << message;
    } catch (const ArgumentError& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
}

// Index 2 is one past the last of the two fields.
TEST(IntField, AMissingFieldFailsLikeAnEmptyOne) {
  const ArgumentList fields = SplitArgs("1,2");
  EXPECT_EQ(IntField(fields, 1), 2);
  EXPECT_THROW(IntField(fields, 2), ArgumentError);
}

}  // namespace
}  // namespace tremolynx
