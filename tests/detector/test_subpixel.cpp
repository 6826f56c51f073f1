// The measuring primitives of the precise estimator on small profiles whose
// answers are known exactly.
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "detector/subpixel.h"

namespace {

// Samples at 0, 1, 2, ... of a step from `high` down to `low` at `edge`,
// blurred by a Gaussian of `sigma` and integrated over each sample's pixel,
// as a camera sees the end of a bright bar.
std::vector<double> blurred_step(int n, double edge, double sigma, double high, double low) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        // Mean over the pixel [i - 0.5, i + 0.5] of the blurred step.
        double sum = 0;
        const int parts = 200;
        for (int k = 0; k < parts; ++k) {
            const double x = i - 0.5 + (k + 0.5) / parts;
            const double cdf = 0.5 * std::erfc((x - edge) / (sigma * std::numbers::sqrt2));
            sum += low + (high - low) * cdf;
        }
        out.push_back(sum / parts);
    }
    return out;
}

}  // namespace

TEST(Subpixel, HalfwayCrossingOfABlurredStepIsItsEdge) {
    struct Case {
        double edge;
        double sigma;
    };
    for (const Case c : {Case{10.0, 0.5}, Case{10.3, 1.0}, Case{9.75, 2.0}, Case{10.5, 3.0}}) {
        const std::vector<double> p = blurred_step(24, c.edge, c.sigma, 180.0, 20.0);
        const auto found = subpixel::falling_crossing(p, 100.0, 0, +1);
        ASSERT_TRUE(found) << c.edge;
        EXPECT_NEAR(*found, c.edge, 0.03) << "edge " << c.edge << " sigma " << c.sigma;
    }
}

TEST(Subpixel, CrossingsWalkEitherWayAndInterpolateLinearly) {
    const std::vector<double> falling = {10, 10, 8, 4, 0, 0};
    EXPECT_DOUBLE_EQ(*subpixel::falling_crossing(falling, 6.0, 0, +1), 2.5);
    // Walking back from the low end, a rising profile falls.
    const std::vector<double> rising = {0, 0, 4, 8, 10};
    EXPECT_DOUBLE_EQ(*subpixel::falling_crossing(rising, 6.0, 4, -1), 2.5);
    // A sample exactly at the level still belongs to the bright side.
    EXPECT_DOUBLE_EQ(*subpixel::falling_crossing({10, 6, 2}, 6.0, 0, +1), 1.0);
    EXPECT_FALSE(subpixel::falling_crossing({10, 9, 8}, 6.0, 0, +1));
    EXPECT_FALSE(subpixel::falling_crossing({10, 2}, 6.0, 5, +1));
    EXPECT_FALSE(subpixel::falling_crossing({10, 2}, 6.0, -1, +1));
}

TEST(Subpixel, ALastingCrossingSkipsADipOfNoise) {
    // A one-sample dip at index 3 inside the bright stretch, the real end at 7.5.
    const std::vector<double> p = {10, 10, 10, 2, 10, 10, 10, 10, 2, 2, 2, 2};
    EXPECT_DOUBLE_EQ(*subpixel::falling_crossing(p, 6.0, 0, +1), 2.5);
    EXPECT_DOUBLE_EQ(*subpixel::lasting_falling_crossing(p, 6.0, 0, +1, 2), 7.5);
    // Near the profile's end a shorter stay below suffices.
    EXPECT_DOUBLE_EQ(*subpixel::lasting_falling_crossing({10, 10, 2}, 6.0, 0, +1, 4), 1.5);
}

TEST(Subpixel, SmoothingKeepsTheHalfwayPointOfAStep) {
    const std::vector<double> p = blurred_step(30, 14.4, 1.0, 200.0, 0.0);
    const auto raw = subpixel::falling_crossing(p, 100.0, 0, +1);
    const auto smooth = subpixel::falling_crossing(subpixel::box_smooth(p, 2), 100.0, 0, +1);
    ASSERT_TRUE(raw && smooth);
    EXPECT_NEAR(*smooth, *raw, 0.02);
    EXPECT_EQ(subpixel::box_smooth({1, 2, 3}, 5), (std::vector<double>{2, 2, 2}));
}

TEST(Subpixel, MedianAndBilinear) {
    EXPECT_DOUBLE_EQ(subpixel::median({5, 1, 3}), 3.0);
    EXPECT_DOUBLE_EQ(subpixel::median({10, 12, 30, 11}), 11.5);
    EXPECT_DOUBLE_EQ(subpixel::median({}), 0.0);

    // A plane 2x + 3y + 1 is reproduced exactly between pixel centres.
    cv::Mat plane(4, 5, CV_32FC1);
    for (int y = 0; y < plane.rows; ++y)
        for (int x = 0; x < plane.cols; ++x) plane.at<float>(y, x) = 2.0f * x + 3.0f * y + 1.0f;
    EXPECT_NEAR(*subpixel::bilinear(plane, {1.25, 2.5}), 2 * 1.25 + 3 * 2.5 + 1, 1e-5);
    EXPECT_NEAR(*subpixel::bilinear(plane, {4.0, 3.0}), 2 * 4.0 + 3 * 3.0 + 1, 1e-5);
    EXPECT_FALSE(subpixel::bilinear(plane, {4.01, 1.0}));
    EXPECT_FALSE(subpixel::bilinear(plane, {-0.01, 1.0}));
    EXPECT_FALSE(subpixel::bilinear(cv::Mat(), {0, 0}));
    EXPECT_NEAR(*subpixel::bilinear(cv::Mat(1, 1, CV_32FC1, cv::Scalar(7)), {0, 0}), 7.0, 1e-6);
}
