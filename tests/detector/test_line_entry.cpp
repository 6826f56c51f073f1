// The shaft's step into translucent silicone, told from its line across the
// top face: where the line's level steps down, read past the face's lower
// edge only where the line shows no change there, and only when the step
// stands out of the line's own scatter.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "detector/line_entry.h"

namespace {

// A line of `rows` rows: `above` until row `entry`, `inside` down to the
// face's lower edge at row `edge`, `past` beyond it, with Gaussian noise.
std::vector<double> line(int rows, int entry, int edge, double above, double inside, double past,
                         double noise, int seed = 7) {
    cv::RNG rng(static_cast<uint64_t>(seed));
    std::vector<double> out;
    for (int r = 0; r < rows; ++r) {
        const double level = r < entry ? above : r < edge ? inside : past;
        out.push_back(level + rng.gaussian(noise));
    }
    return out;
}

// As `line`, the step from `above` to `inside` blurred into a ramp `blur`
// rows wide about `centre` (between rows where it ends in .5).
std::vector<double> blurred_line(int rows, double centre, double blur, int edge, double above,
                                 double inside, double past, double noise, int seed = 7) {
    cv::RNG rng(static_cast<uint64_t>(seed));
    std::vector<double> out;
    for (int r = 0; r < rows; ++r) {
        const double share = std::clamp((r - centre) / blur + 0.5, 0.0, 1.0);
        const double level = r < edge ? above + (inside - above) * share : past;
        out.push_back(level + rng.gaussian(noise));
    }
    return out;
}

}  // namespace

TEST(LineEntry, StepsDownWhereTheShaftEntersNotWhereTheFaceChanges) {
    // Rows 0..29 of a face whose lower edge spreads over rows 20..23.
    struct Case {
        std::string label;
        std::vector<double> ink;
        bool found;
        double row;      // the step between rows row - 0.5 and row + 0.5
        bool past_edge;  // the level below read past the edge too
    };
    const std::vector<Case> cases = {
        {"entry at row 12, the line unchanged past the edge", line(30, 12, 22, 100, 70, 70, 6),
         true, 11.5, true},
        {"entry at row 12, the line dimmer again on the front face",
         line(30, 12, 22, 100, 70, 40, 6), true, 11.5, false},
        {"entry in the edge's last clear rows, the line unchanged past it",
         line(30, 19, 22, 100, 70, 70, 6), true, 18.5, true},
        {"no step on the face, the line dims only past the edge", line(30, 30, 22, 100, 100, 60, 6),
         false, 0, false},
        {"a step as large as the noise", line(30, 12, 22, 100, 94, 94, 6), false, 0, false},
        {"a line that hardly dims (the silicone is clear)", line(30, 12, 22, 100, 92, 92, 0.5),
         false, 0, false},
        {"a line sliding down over the whole face", blurred_line(30, 10, 20.0, 20, 100, 60, 60, 3),
         false, 0, false},
    };
    for (const Case& c : cases) {
        const std::optional<LineStep> step = line_step_down(c.ink, 0, 20, 24, 2, 6.0, 0.8);
        ASSERT_EQ(step.has_value(), c.found) << c.label;
        if (!step) continue;
        EXPECT_DOUBLE_EQ(step->row, c.row) << c.label;
        EXPECT_EQ(step->past_edge, c.past_edge) << c.label;
    }
}

TEST(LineEntry, FindsWhereTheHandleGivesWayToTheShaft) {
    // Across the face the line's cut changes once, from the handle's to the
    // shaft's, either way (a steel handle about as bright as the face, a
    // copper one darker than the shaft); a line without one change, or one
    // that slides, has no place of it.
    struct Case {
        std::string label;
        std::vector<double> ink;
        std::optional<double> row;
    };
    const std::vector<Case> cases = {
        {"a faint handle over a dark shaft", blurred_line(30, 8.5, 4.0, 30, -60, -400, 0, 20), 8.5},
        {"a dark handle over a fainter shaft", blurred_line(30, 18.5, 3.0, 30, 500, 300, 0, 20),
         18.5},
        {"the shaft alone", line(30, 30, 30, -400, -400, -400, 20), std::nullopt},
        {"a line sliding over the whole face", blurred_line(30, 15, 30.0, 30, -100, -400, 0, 5),
         std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<LineStep> change = line_change(c.ink, 0, 30, 3, 3.5);
        const bool clear = change && change->t >= 6.0;
        ASSERT_EQ(clear, c.row.has_value()) << c.label;
        if (!c.row) continue;
        EXPECT_NEAR(change->row, *c.row, 0.5) << c.label;
        EXPECT_LE(change->last_row - change->first_row, 2.0) << c.label;
    }
}

TEST(LineEntry, SumsTheLinesWholeCutAgainstTheFaceBesideIt) {
    // A dark line three pixels wide on a face with a left-to-right shading:
    // each row's ink is the line's whole cut against the face's level where
    // the line is, the shading across cancels.
    cv::Mat value(8, 40, CV_8UC1);
    for (int y = 0; y < value.rows; ++y) {
        for (int x = 0; x < value.cols; ++x) {
            const int face = 150 + x;
            value.at<uchar>(y, x) = static_cast<uchar>(std::abs(x - 20) <= 1 ? face - 30 : face);
        }
    }
    const std::vector<double> ink = line_ink(
        value, 0, 8, [](int) { return 20.0; }, 4.0, 4.0);
    ASSERT_EQ(ink.size(), 8u);
    for (double v : ink) EXPECT_NEAR(v, -90.0, 1e-9);
    // A window that leaves the picture ends the profile.
    EXPECT_TRUE(line_ink(
                    value, 0, 8, [](int) { return 3.0; }, 4.0, 4.0)
                    .empty());

    // A blurred edge between two row levels spreads over about 2.5 of its
    // blur's deviations (a little more through the rows' central
    // difference); a flat profile shows none.
    std::vector<double> levels;
    for (int r = 0; r < 30; ++r)
        levels.push_back(50 + 150 * 0.5 * std::erfc(-(r - 15) / (2.0 * std::sqrt(2.0))));
    const std::optional<double> spread = edge_spread_rows(levels, 15, 8);
    ASSERT_TRUE(spread);
    EXPECT_NEAR(*spread, 5.2, 0.1);
    EXPECT_FALSE(edge_spread_rows(std::vector<double>(30, 80.0), 15, 8));
}
