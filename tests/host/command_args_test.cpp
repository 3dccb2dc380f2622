#include "host/command_args.h"

#include <gtest/gtest.h>

namespace tremolynx {
namespace {

std::string Repeated(std::string_view piece, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += piece;
  return text;
}

TEST(SplitArgs, SplitsAtCommasButKeepsATrailingOneInTheLastField) {
  const std::pair<std::string, TArgsArray> cases[] = {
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

TEST(StrToInt, TakesSigned32BitDecimalsOnly) {
  EXPECT_EQ(StrToInt("36"), 36);
  EXPECT_EQ(StrToInt("-5"), -5);
  EXPECT_EQ(StrToInt("+5"), 5);
  EXPECT_EQ(StrToInt("2147483647"), 2147483647);
  EXPECT_EQ(StrToInt("-2147483648"), INT32_MIN);
  for (const char* bad :
       {"", " 1", "1 ", "1x", "0x10", "2147483648", "-", "+", "+-1", "1.5", "2,"}) {
    try {
      StrToInt(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const EConvertError& error) {
      EXPECT_EQ(error.what(), "'" + std::string(bad) + "' n'est pas une valeur entière correcte");
    }
  }
}

TEST(StrToInt, QuotesOnlyTheStartOfAHugeBadField) {
  const std::string cut = "...' n'est pas une valeur entière correcte";
  const std::pair<std::string, std::string> cases[] = {
      {std::string(8 * 1024 * 1024, '7') + "x", "'" + std::string(kMaxQuotedBytes, '7') + cut},
      // The cut falls inside the last "é": all of it goes.
      {"x" + Repeated("é", kMaxQuotedBytes), "'x" + Repeated("é", (kMaxQuotedBytes - 1) / 2) + cut},
      {std::string(kMaxQuotedBytes, 'y'),
       "'" + std::string(kMaxQuotedBytes, 'y') + "' n'est pas une valeur entière correcte"},
  };
  for (const auto& [field, message] : cases) {
    try {
      StrToInt(field);
      ADD_FAILURE() << "accepted " << message;
    } catch (const EConvertError& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
}

TEST(IntField, AMissingFieldFailsLikeAnEmptyOne) {
  const TArgsArray fields = SplitArgs("1,2");
  EXPECT_EQ(IntField(fields, 1), 2);
  EXPECT_THROW(IntField(fields, 2), EConvertError);
}

}  // namespace
}  // namespace tremolynx
