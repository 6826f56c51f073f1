/*
 * Table-driven checks of the arithmetic behind the screens: rounding, signed and one-decimal text,
 * error colours, bar values, the countdown and the protractor overlay. The functions take plain
 * values and keep no state, so the tests can run in any order. They build on one another: a
 * rounded error goes into the signed text, and the countdown's remaining seconds go through the
 * one-decimal formatter.
 */
#include "ui_components/display_math.h"

#include <climits>
#include <cmath>
#include <tuple>

#include <gtest/gtest.h>

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbourOthersToTheNearest) {
    const struct {
        double value;
        int expected;
    } cases[] = {
        {4.5, 4},   {5.5, 6},   {12.5, 12}, {13.5, 14}, {-0.4, 0}, {-0.5, 0},
        {-1.5, -2}, {-2.5, -2}, {-8.4, -8}, {-8.6, -9}, {0.0, 0},  {2.4999, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round_half_even(c.value), c.expected) << c.value;
    }
    // Converting a double outside int's range is undefined in C++, so the result has to be clamped
    // before the cast, and NaN needs its own answer, 0.
    EXPECT_EQ(round_half_even(1e300), INT_MAX);
    EXPECT_EQ(round_half_even(-1e300), INT_MIN);
    EXPECT_EQ(round_half_even(std::nan("")), 0);
}

TEST(FormatSigned, ZeroAndPositiveCarryAPlus) {
    EXPECT_EQ(format_signed(4), "+4");
    EXPECT_EQ(format_signed(0), "+0");
    // -0.4 becomes the integer 0 before it is formatted, so the text can never be "-0".
    EXPECT_EQ(format_signed(round_half_even(-0.4)), "+0");
    EXPECT_EQ(format_signed(-8), "-8");
}

// Ties are judged on the stored binary value: 2.85 and 0.05 are stored slightly above their
// decimal form and go up, while 0.25 and 1.25 are exact ties and go to the even digit. Negative
// zero must lose its sign.
TEST(FormatOneDecimal, RoundsTheExactBinaryValueWithTiesToEven) {
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {2.95, "3.0"},  // the double nearest 2.95 lies just above it
        {2.9, "2.9"},  {2.85, "2.9"}, {0.05, "0.1"}, {0.0, "0.0"},
        {0.25, "0.2"},  // exact half: even digit
        {0.75, "0.8"}, {1.25, "1.2"}, {4.95, "5.0"}, {-0.0, "0.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_one_decimal(c.value), c.expected) << c.value;
    }
}

// The limits belong to the milder band: 5 is still green and 8 still yellow. INT_MIN is in the
// table because its absolute value does not fit in an int.
TEST(ErrorBand, ThresholdsAtFiveAndEightOnBothSides) {
    const struct {
        int error;
        ErrorBand expected;
    } cases[] = {
        {0, ErrorBand::Green},  {5, ErrorBand::Green},   {-5, ErrorBand::Green},
        {6, ErrorBand::Yellow}, {-8, ErrorBand::Yellow}, {8, ErrorBand::Yellow},
        {9, ErrorBand::Red},    {-9, ErrorBand::Red},    {INT_MIN, ErrorBand::Red},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_band(c.error), c.expected) << c.error;
    }
}

TEST(DepthBarValue, PercentOfFortyMillimetresCappedAtFull) {
    // 15 of 40 mm is 37.5 percent and gives 37: the bar truncates, where half-even rounding would
    // give 38.
    EXPECT_EQ(depth_bar_value(15, 40.0, 100), 37);
    EXPECT_EQ(depth_bar_value(40, 40.0, 100), 100);
    EXPECT_EQ(depth_bar_value(41, 40.0, 100), 100);
    EXPECT_EQ(depth_bar_value(std::nullopt, 40.0, 100), 0);
    EXPECT_EQ(depth_bar_value(-3, 40.0, 100), 0);
    // A bar counting whole millimetres up to 60.
    EXPECT_EQ(depth_bar_value(45, 60.0, 60), 45);
}

// A tick is 50 ms. After tick 1 the bar is at 50 / 3000 = 1.67, cut to 1, and 2.95 s remain, shown
// as "3.0"; after tick 59 it is at 98.33, cut to 98, with 0.05 s shown as "0.1".
TEST(Countdown, ThreeSecondsTakeSixtyTicks) {
    const double duration_ms = 3000.0;
    const struct {
        int tick;
        int bar;
        const char* remaining;
    } cases[] = {
        {1, 1, "3.0"}, {2, 3, "2.9"}, {3, 5, "2.9"}, {59, 98, "0.1"}, {60, 100, "0.0"},
    };
    for (const auto& c : cases) {
        const int elapsed = c.tick * 50;
        EXPECT_EQ(countdown_bar_value(elapsed, duration_ms), c.bar) << c.tick;
        EXPECT_EQ(format_one_decimal(countdown_remaining_sec(elapsed, duration_ms)), c.remaining)
            << c.tick;
    }
    // Past the end both values stay at their limits instead of going negative or above 100.
    EXPECT_EQ(countdown_remaining_sec(3100, duration_ms), 0.0);
    EXPECT_EQ(countdown_bar_value(3100, duration_ms), 100);
}

TEST(ProtractorGeometry, WorkedExampleAtThreeQuartersScale) {
    // 1280 x 720 frame shown at 960 x 540; insertion point (640, 400).
    const auto g = protractor_geometry({640, 400}, 960, 540, 1280, 720);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->center, (PixelPoint{480, 300}));
    EXPECT_EQ(g->radius, 90);
    EXPECT_EQ(g->font_point_size, 7);
    ASSERT_EQ(g->lines.size(), 7u);

    const ProtractorLine& left30 = g->lines[0];
    const ProtractorLine& right30 = g->lines[1];
    EXPECT_EQ(left30.guide_angle, 30);
    // The end is the centre plus or minus radius times cosine, and minus radius times sine because
    // y grows downwards: 480 - 77.94 = 402.06 and 300 - 45 = 255. The right end, 557.94, becomes
    // 557, so coordinates are truncated.
    EXPECT_EQ(left30.end, (PixelPoint{402, 255}));
    EXPECT_EQ(left30.label_baseline, (PixelPoint{374, 252}));
    EXPECT_EQ(left30.label, "30°");
    EXPECT_EQ(right30.end, (PixelPoint{557, 255}));
    EXPECT_EQ(right30.label_baseline, (PixelPoint{555, 252}));
    EXPECT_EQ((std::tuple{right30.red, right30.green, right30.blue}), std::tuple(255, 100, 100));

    const ProtractorLine& vertical = g->lines.back();
    EXPECT_EQ(vertical.guide_angle, 90);
    EXPECT_EQ(vertical.end, (PixelPoint{480, 210}));
    EXPECT_EQ(vertical.label_baseline, (PixelPoint{470, 205}));
    EXPECT_EQ(vertical.label, "90°");

    // Each slanted angle appears twice, once per side, and the vertical once, which makes seven
    // lines.
    const int order[] = {30, 30, 45, 45, 60, 60, 90};
    for (size_t i = 0; i < g->lines.size(); ++i) EXPECT_EQ(g->lines[i].guide_angle, order[i]);
}

TEST(ProtractorGeometry, LetterboxOffsetsAndDegenerateFrames) {
    // 1000 x 1000 shown at 500 x 499: the scale follows the tighter side and
    // the half pixel left over on the other side shifts the centre.
    const auto g = protractor_geometry({100, 100}, 500, 499, 1000, 1000);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->center, (PixelPoint{50, 49}));  // 100 * 0.499 + 0.5 = 50.4
    // 120 frame pixels give both expected radii: 120 * 0.75 = 90 above, and 120 * 0.499 = 59.88
    // here, cut to 59.
    EXPECT_EQ(g->radius, 59);
    // A tiny view of a huge frame still gets a usable font.
    EXPECT_EQ(protractor_geometry({0, 0}, 64, 36, 1280, 720)->font_point_size, 1);
    // A frame without width gives no scale, so the answer is empty.
    EXPECT_FALSE(protractor_geometry({0, 0}, 960, 540, 0, 720).has_value());
}
