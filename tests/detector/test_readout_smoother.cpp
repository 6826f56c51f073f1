// The time-based read-out on its own: how fast it follows a step at the
// slowest and fastest frame rates, that it holds still values steady, and
// that a clock standing still cannot make it grow.
#include <cmath>

#include <gtest/gtest.h>

#include "detector/readout_smoother.h"

TEST(TimeSmoother, FollowsAStepWithinHalfASecondAtAnyFrameRate) {
    for (const double fps : {5.0, 10.0, 30.0}) {
        TimeSmoother s;
        for (int k = 0; k / fps < 2.0; ++k) s.update(k / fps, 10.2);
        // Step to 20.3 at t = 2 s; per-frame noise of 0.3 either way.
        for (int k = static_cast<int>(std::ceil(2.0 * fps)); k / fps < 4.0; ++k) {
            const double t = k / fps;
            const int shown = s.update(t, 20.3 + (k % 2 == 0 ? 0.3 : -0.3));
            if (t >= 2.5) {
                EXPECT_EQ(shown, 20) << fps << " fps, t " << t;
            }
        }
    }
}

TEST(TimeSmoother, AValueOnARoundingBoundaryDoesNotFlicker) {
    TimeSmoother s;
    const int first = s.update(0.0, 24.5);
    for (int k = 1; k < 300; ++k) {
        const double noise = std::sin(k * 1.7) * 0.2;
        EXPECT_EQ(s.update(k / 30.0, 24.5 + noise), first) << k;
    }
    // A real change still gets through.
    int shown = first;
    for (int k = 300; k < 330; ++k) shown = s.update(k / 30.0, 26.0);
    EXPECT_EQ(shown, 26);
}

TEST(TimeSmoother, AClockStandingStillKeepsTheWindowBounded) {
    ReadoutSmoother s;
    for (int k = 0; k < 20000; ++k) s.update(5.0, 12.0, 60.0);
    ASSERT_TRUE(s.current());
    EXPECT_EQ(s.current()->depth_mm, 12);
    EXPECT_EQ(s.current()->angle_deg, 60);
    s.reset();
    EXPECT_FALSE(s.current());
}
