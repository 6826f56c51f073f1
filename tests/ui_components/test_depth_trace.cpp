#include "ui_components/depth_trace.h"

#include <gtest/gtest.h>
#include <QImage>

namespace {

// Whether any pixel of `image` in the columns x-1 .. x+9 (wider than a dash
// and its gap) has the colour `rgb` to within what antialiasing leaves.
bool column_has(const QImage& image, int x, QRgb rgb) {
    for (int dx = -1; dx <= 9; ++dx)
        for (int y = 0; y < image.height(); ++y) {
            const QRgb p = image.pixel(x + dx, y);
            if (std::abs(qRed(p) - qRed(rgb)) < 8 && std::abs(qGreen(p) - qGreen(rgb)) < 8 &&
                std::abs(qBlue(p) - qBlue(rgb)) < 8)
                return true;
        }
    return false;
}

constexpr QRgb TRACE_RGB = 0xff4fc3f7;
constexpr QRgb TARGET_RGB = 0xffffb74d;

}  // namespace

TEST(DepthTrace, KeepsTheLastTenSecondsAndStartsAnewWhenTheClockGoesBack) {
    DepthTrace trace;
    for (int i = 0; i <= 600; ++i) trace.add_sample(i / 30.0, 5.0);
    // Twenty seconds at 30 fps: the window's 300 frames and the one before it.
    EXPECT_EQ(trace.samples().size(), 302u);
    EXPECT_LT(trace.samples().front().t, 20.0 - DepthTrace::WINDOW_SEC);
    EXPECT_GE(trace.samples()[1].t, 20.0 - DepthTrace::WINDOW_SEC);

    trace.add_sample(3.0, 7.0);
    ASSERT_EQ(trace.samples().size(), 1u);
    EXPECT_EQ(trace.samples().front().depth_mm, 7.0);

    trace.add_sample(3.1, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(trace.samples().back().depth_mm.has_value());
    trace.add_sample(std::numeric_limits<double>::infinity(), 1.0);
    EXPECT_EQ(trace.samples().size(), 2u);
}

TEST(DepthTrace, DrawsMeasuredStretchesWithGapsAndTheTargetLine) {
    DepthTrace trace;
    trace.resize(340, 130);
    trace.set_max_depth(30.0);
    // Seconds 0-4 measured, 4-6 not reliable, 6-10 measured again.
    for (int i = 0; i <= 100; ++i) {
        const double t = i / 10.0;
        const bool seen = t < 4.0 || t >= 6.0;
        trace.add_sample(t, seen ? std::optional<double>(t) : std::nullopt);
    }
    QImage plain = trace.grab().toImage();
    // The plot spans x = 34 .. 334 for ten seconds: 30 px a second.
    const auto x_at = [](double t) { return 34 + static_cast<int>(t * 30.0); };
    EXPECT_TRUE(column_has(plain, x_at(2.0), TRACE_RGB));
    EXPECT_FALSE(column_has(plain, x_at(4.6), TRACE_RGB));
    EXPECT_TRUE(column_has(plain, x_at(8.0), TRACE_RGB));
    EXPECT_FALSE(column_has(plain, x_at(4.6), TARGET_RGB));

    trace.set_target_depth(20.0);
    const QImage with_target = trace.grab().toImage();
    EXPECT_TRUE(column_has(with_target, x_at(4.6), TARGET_RGB));
    trace.set_target_depth(std::nullopt);
    EXPECT_FALSE(column_has(trace.grab().toImage(), x_at(4.6), TARGET_RGB));
}
