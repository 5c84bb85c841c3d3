/*
 * Pins down the text form of byte patterns in both directions. ParsePattern turns pairs of
 * characters into 16-bit elements: a literal byte has a zero high byte, a wildcard is 0xFF00.
 * FormatPattern writes such elements back as text, and the last check runs both in turn on one
 * text with blanks missing and wildcards run together.
 */
#include "hooks/byte_pattern.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct FParseCase {
    const char* Text;
    BytePattern Expected;
};

class ParsePatternTest : public testing::TestWithParam<FParseCase> {};

// Each text is also the failure message, since the generated test names only carry an index.
TEST_P(ParsePatternTest, GivesElements) {
    EXPECT_EQ(ParsePattern(GetParam().Text), GetParam().Expected) << GetParam().Text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParsePatternTest,
    testing::Values(FParseCase{"4D 8B CC", {0x4D, 0x8B, 0xCC}},
                    FParseCase{"E8 ??????00", {0xE8, 0xFF00, 0xFF00, 0xFF00, 0x00}},
                    FParseCase{"0F28 C8", {0x0F, 0x28, 0xC8}},
                    FParseCase{"4 D", {0x4D}},                        // blank inside a pair
                    FParseCase{"\t4\r\n\v\fd", {0x4D}},               // every kind of white space
                    FParseCase{"4D8BC", {0x4D, 0x8B}},                // odd length: last character ignored
                    FParseCase{"", {}},
                    FParseCase{" \t\n", {}},
                    FParseCase{"?A A? ??", {0xFF00, 0xFF00, 0xFF00}},  // no half-byte wildcard
                    FParseCase{"1G", {0x01}},                         // longest leading hex run
                    FParseCase{"4d 4D ff", {0x4D, 0x4D, 0xFF}}));

// "1G" above still gives 0x01, but a pair whose first character is no hex digit has nothing to
// convert and throws. In "4D G1" the valid first pair does not save the text.
TEST(ParsePattern, PairWithoutLeadingDigitThrows) {
    for (const char* text : {"G1", "xx", "4D G1", "-G"}) {
        EXPECT_THROW(ParsePattern(text), std::invalid_argument) << text;
    }
}

TEST(FormatPattern, LowerCaseOneBlankAfterEach) {
    EXPECT_EQ(FormatPattern({}), "");
    EXPECT_EQ(FormatPattern({0x000F, 0xFF00, 0x0000}), "0f ?? 00 ");
    EXPECT_EQ(FormatPattern({0x0F12}), "?? ");  // any mask prints as a wildcard
    EXPECT_EQ(FormatPattern(ParsePattern("4D 8B CC 4C 8B C6 41 0F28 C8 48 8B 4F ?? E8 ??????00")),
              "4d 8b cc 4c 8b c6 41 0f 28 c8 48 8b 4f ?? e8 ?? ?? ?? 00 ");
}

}  // namespace
