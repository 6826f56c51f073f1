// The axis carried across fingers from a stub of handle to the faint shaft
// beyond them: found where a smeared shaft adds up along its length, and
// never made up out of noise and shading.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "detector/finger_bridge.h"

namespace {

constexpr double SIGMA = 4.0;

struct Fixture {
    cv::Mat f, covered, stub;
};

// A 4 px/mm picture above the surface: fingers over the middle rows, a stub
// of handle 1.2 mm wide and 4 mm long above them, and below them the shaft
// (`shaft` grey levels over one pixel's width, smeared along the rows by a
// 4-pixel motion blur), all along `angle_deg` through (100, 40); noise of
// SIGMA, and a lighting gradient along the rows. The stub runs along
// `stub_deg` when given: a line beyond the fingers that is not the stub's.
Fixture picture(double angle_deg, double shaft, unsigned seed,
                std::optional<double> stub_deg = std::nullopt) {
    Fixture x;
    const cv::Size size(240, 230);
    const double a = angle_deg * M_PI / 180.0;
    const double s = stub_deg.value_or(angle_deg) * M_PI / 180.0;
    const cv::Point2d top(100, 40), dir(std::cos(a), std::sin(a));
    const cv::Point2d along_stub(std::cos(s), std::sin(s));
    cv::Mat line = cv::Mat::zeros(size, CV_32FC1);
    cv::line(line, top + dir * 70.0, top + dir * 400.0, cv::Scalar(shaft), 1, cv::LINE_AA);
    cv::blur(line, line, {4, 1});
    x.f = cv::Mat::zeros(size, CV_32FC1);
    cv::line(x.f, top, top + along_stub * 16.0, cv::Scalar(120), 5, cv::LINE_AA);
    x.f += line;
    cv::Mat noise(size, CV_32FC1);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, SIGMA);
    x.f += noise;
    for (int y = 0; y < size.height; ++y) {
        for (int xx = 0; xx < size.width; ++xx) x.f.at<float>(y, xx) += 0.05f * (xx - 110);
    }
    x.covered = cv::Mat::zeros(size, CV_8UC1);
    cv::rectangle(x.covered, cv::Rect(20, 57, 210, 45), cv::Scalar(255), cv::FILLED);
    x.stub = x.f > 60;
    x.stub.setTo(0, x.covered);
    return x;
}

}  // namespace

TEST(FingerBridge, CarriesTheAxisFromTheStubToASmearedShaft) {
    struct Case {
        double angle;
        double shaft;
    };
    // A shaft a little brighter than the noise, spread over four pixels by
    // the blur: under half a noise deviation a pixel.
    for (const Case c : std::vector<Case>{{40, 12}, {60, 10}, {125, 12}, {90, 10}}) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            const std::string label =
                std::to_string(c.angle) + " degrees, seed " + std::to_string(seed);
            const Fixture x = picture(c.angle, c.shaft, seed);
            const std::optional<FingerBridge> b = bridge_fingers(x.f, x.covered, x.stub, SIGMA, 8);
            ASSERT_TRUE(b.has_value()) << label;
            const double found = std::atan2(b->down.y, b->down.x) * 180.0 / M_PI;
            EXPECT_NEAR(found, c.angle, 0.5) << label;
            // The lever reaches well past the fingers, not just the stub's length.
            EXPECT_GT(b->support_px, 80.0) << label;
        }
    }
}

TEST(FingerBridge, NoiseAndShadingBeyondTheFingersCarryNothing) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        const Fixture x = picture(50, 0, seed);
        EXPECT_FALSE(bridge_fingers(x.f, x.covered, x.stub, SIGMA, 8).has_value()) << seed;
    }
}

// A stub of handle 4 mm long is no line's: a line through its centre turned
// far from its own axis leaves it before either end. A bright straight edge
// beyond the fingers at such a turn (a finger's outline, the block's edge)
// carries nothing; the same line along the stub carries the axis.
TEST(FingerBridge, ALineThatCannotRunThroughTheStubCarriesNothing) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const Fixture across = picture(35, 20, seed, 80.0);
        EXPECT_FALSE(bridge_fingers(across.f, across.covered, across.stub, SIGMA, 8).has_value())
            << seed;
        const Fixture along = picture(80, 20, seed);
        EXPECT_TRUE(bridge_fingers(along.f, along.covered, along.stub, SIGMA, 8).has_value())
            << seed;
    }
}
