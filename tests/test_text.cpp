/*
 * Checks the two conversions between text and 32-bit integers in platform/text.h against fixed
 * cases. A parameterised suite runs each table row through TextToInteger and compares the result
 * with the row's expected value. The rows cover leading white space, full-width digits and signs,
 * trailing characters, a doubled sign, overflow that wraps modulo 2^32, and multi-byte sequences
 * cut short. A plain test checks IntegerToText on four values, including the most negative one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "platform/text.h"

namespace {

struct Conversion {
  std::string text;
  std::int32_t expected;
};

// gtest finds this printer by argument-dependent lookup and uses it to show a failing row as its
// input text and the value it should give.
void PrintTo(const Conversion& c, std::ostream* os) {
  *os << '"' << c.text << "\" -> " << c.expected;
}

class TextToIntegerTest : public testing::TestWithParam<Conversion> {};

TEST_P(TextToIntegerTest, ReadsLikeTheSizeBoxes) {
  EXPECT_EQ(platform::TextToInteger(GetParam().text), GetParam().expected) << GetParam().text;
}

// The inputs past 2^31 show that reading does not saturate: "2147483648" lands on the minimum,
// just as "-2147483648" does.
INSTANTIATE_TEST_SUITE_P(Table, TextToIntegerTest,
                         testing::ValuesIn(std::vector<Conversion>{
                             {"120", 120},
                             {" \xEF\xBC\x8B\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x90px",
                              120},                                          // " ＋１２０px"
                             {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x90", 120},  // "１２０"
                             {"120px", 120},
                             {"00", 0},
                             {" 0", 0},
                             {"0 ", 0},
                             {"\xEF\xBC\x90", 0},  // full-width zero
                             {"abc", 0},
                             {"", 0},
                             {"-5", -5},
                             {"\xEF\xBC\x8D\x35", -5},  // full-width minus
                             {"\xE3\x80\x80\x37", 7},   // ideographic space, then 7
                             {"\t\n\v\f\r 42", 42},
                             {"+-3", 0},  // one sign only
                             {"- 3", 0},
                             {"4294967416", 120},            // 2^32 + 120 wraps around
                             {"2147483648", -2147483648LL},  // 2^31
                             {"-2147483648", -2147483648LL},
                             {"99999999999999999999", 1661992959},
                             {"12\xE4\xB8\x80"
                              "3",
                              12},              // a CJK character ends the digits
                             {"8\xEF\xBC", 8},  // a sequence cut off at the end is dropped
                             {"\xEF\xBC", 0},
                             {"\xE4\xB8\x80"
                              "5",
                              0},  // a character before the digits stops the reading
                         }));

// INT32_MIN is included because its magnitude has no positive int32_t counterpart.
TEST(IntegerToTextTest, PlainSignedDecimal) {
  EXPECT_EQ(platform::IntegerToText(0), "0");
  EXPECT_EQ(platform::IntegerToText(32767), "32767");
  EXPECT_EQ(platform::IntegerToText(-5), "-5");
  EXPECT_EQ(platform::IntegerToText(INT32_MIN), "-2147483648");
}

}  // namespace
