/*
 * Checks how numbers become text and how text becomes numbers, with the sign of zero and the exact
 * stored binary value both counting. All but the signed-text test loop over a table, and the trace
 * in each loop names the row that failed. Readers return an empty optional for text outside the
 * grammar or a value out of range.
 */
#include "exam_files/number_format.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// One text serves three checks: the printed form, the rounded number and its sign.
struct RoundCase {
    double value;
    int decimals;
    const char* text;
};

// Scaling first would break this: 0.35 * 10 comes out as exactly 3.5 in a double and would round
// to 0.4, though the stored value lies below the tie.
TEST(NumberFormat, RoundsOnTheExactBinaryValueWithTiesToEven) {
    const std::vector<RoundCase> cases = {
        {10.25, 1, "10.2"},  // exact tie, even digit below
        {10.75, 1, "10.8"},  // exact tie, even digit above
        {0.35, 1, "0.3"},    // stored slightly below 0.35
        {0.05, 1, "0.1"},    // stored slightly above 0.05
        {0.15, 1, "0.1"},    // stored slightly below 0.15
        {9.95, 1, "9.9"},    // stored slightly below 9.95
        {-10.25, 1, "-10.2"},
        {99.96, 1, "100.0"},  // carry into a new digit
        {-0.04, 1, "-0.0"},   // negative zero kept
        {-0.0, 1, "-0.0"},
        {0.0, 1, "0.0"},
        {12.34, 1, "12.3"},
        {5e-324, 1, "0.0"},  // smallest subnormal still expands exactly
        {1e20, 1, "100000000000000000000.0"},
        {2.5, 0, "2"},
        {3.5, 0, "4"},
        {-0.4, 0, "-0"},
        {-2.5, 0, "-2"},
    };
    for (const RoundCase& c : cases) {
        // This label shows six decimals, so the smallest subnormal appears as 0.000000.
        SCOPED_TRACE(std::to_string(c.value) + " to " + std::to_string(c.decimals));
        EXPECT_EQ(NumberFormat::fixed(c.value, c.decimals), QString::fromLatin1(c.text));
        const double rounded = NumberFormat::round_to(c.value, c.decimals);
        EXPECT_EQ(rounded, std::stod(c.text));
        // -0.0 == 0.0 is true, so the comparison above cannot notice a lost sign.
        EXPECT_EQ(std::signbit(rounded), c.text[0] == '-');
    }
}

// Zero takes a plus, but a negative value that rounds to zero keeps its minus.
TEST(NumberFormat, SignedTextAlwaysCarriesASign) {
    EXPECT_EQ(NumberFormat::signed_fixed(5.04, 1), QStringLiteral("+5.0"));
    EXPECT_EQ(NumberFormat::signed_fixed(0.0, 1), QStringLiteral("+0.0"));
    EXPECT_EQ(NumberFormat::signed_fixed(-0.5, 1), QStringLiteral("-0.5"));
    EXPECT_EQ(NumberFormat::signed_fixed(-0.04, 1), QStringLiteral("-0.0"));
    EXPECT_EQ(NumberFormat::signed_fixed(2.5, 0), QStringLiteral("+2"));
    EXPECT_EQ(NumberFormat::signed_fixed(-0.4, 0), QStringLiteral("-0"));
}

// The output uses the fewest digits that still read back to the same double, so 0.1 + 0.2 needs
// seventeen. Whole numbers gain .0, and 1e22 is written out without an exponent.
TEST(NumberFormat, ShortestRealReadsBackAndKeepsOneDecimal) {
    const std::vector<std::pair<double, const char*>> cases = {
        {5.0, "5.0"},
        {10.0, "10.0"},
        {12.3, "12.3"},
        {-0.5, "-0.5"},
        {-0.0, "-0.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e22, "10000000000000000000000.0"},
        {0.0001, "0.0001"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(NumberFormat::shortest_real(value), QString::fromLatin1(text));
        // Tests the table's text; as the output equals it, the output reads back too.
        EXPECT_EQ(std::stod(text), value);
    }
}

// Outer blanks, including the ideographic space U+3000, are ignored, but inner ones are refused.
// 99999999999 exceeds a 32-bit int and must give no value rather than a wrapped one.
TEST(NumberFormat, ReadsIntegersByTheFileGrammar) {
    const std::vector<std::pair<QString, std::optional<int>>> cases = {
        {"1", 1},
        {"+5", 5},
        {"-3", -3},
        {" 007 ", 7},
        {"\u30002\u3000", 2},
        {"1.0", std::nullopt},
        {"1e2", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"abc", std::nullopt},
        {"1 2", std::nullopt},
        {"99999999999", std::nullopt},
        {"\uFF11", std::nullopt},  // full-width digit
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(NumberFormat::read_integer(text), expected);
    }
}

// Digits on one side of the point are enough, but a lone point is not. 1e400 is beyond a double's
// range and must give no value, not infinity.
TEST(NumberFormat, ReadsRealsByTheFileGrammar) {
    const std::vector<std::pair<QString, std::optional<double>>> cases = {
        {"10.5", 10.5},
        {"-2", -2.0},
        {"+3.", 3.0},
        {".5", 0.5},
        {"1e2", 100.0},
        {"1E-1", 0.1},
        {" 4 ", 4.0},
        {"", std::nullopt},
        {".", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"1,5", std::nullopt},
        {"0x10", std::nullopt},
        {"1e", std::nullopt},
        {"1e400", std::nullopt},
        {"5度", std::nullopt},
        {"\uFF11\uFF10", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(NumberFormat::read_real(text), expected);
    }
}

}  // namespace
