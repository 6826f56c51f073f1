/*
 * Checks the running mean that steadies read-outs and the tracker that locks on to a left and
 * right marker box, using hand-computed values. The tracker tests run on a fake clock, so warm-up
 * and staleness depend only on the times each test sets. A tracker first collects sightings of
 * both boxes and locks on their median; after that each new box is blended into the held one, and
 * missing boxes are answered from the held pair.
 */
#include <gtest/gtest.h>

#include "detector/qr_pair_tracker.h"
#include "detector/stabilizer.h"
#include "fake_clock.h"

TEST(Stabilizer, PointMeansTruncateTowardZero) {
    Stabilizer<cv::Point> s;
    s.update(cv::Point(0, 0));
    EXPECT_EQ(*s.update(cv::Point(1, 1)), cv::Point(0, 0));

    Stabilizer<cv::Point> neg;
    neg.update(cv::Point(-1, -1));
    EXPECT_EQ(*neg.update(cv::Point(0, 0)), cv::Point(0, 0));  // -0.5 -> 0, not -1
}

TEST(Stabilizer, NumberMeanNoValueAndCapacity) {
    Stabilizer<double> s;
    EXPECT_FALSE(s.update(std::nullopt).has_value());
    EXPECT_TRUE(s.buffer.empty());
    s.update(1.0);
    EXPECT_DOUBLE_EQ(*s.update(2.0), 1.5);

    // With 1000 and 89 zeros the buffer holds exactly 90 values. A missing value returns nothing
    // even then, and if the 1000 were still counted the last mean would be about 11, not 0.
    Stabilizer<double> full;
    full.update(1000.0);
    for (int i = 0; i < 89; ++i) full.update(0.0);
    EXPECT_FALSE(full.update(std::nullopt).has_value());
    EXPECT_DOUBLE_EQ(*full.update(0.0), 0.0);  // the 91st value pushed out the 1000
    EXPECT_EQ(full.buffer.size(), 90u);

    // Stability starts at 45 values, half the capacity.
    Stabilizer<double> half;
    for (int i = 0; i < 44; ++i) half.update(1.0);
    EXPECT_FALSE(half.is_stable());
    half.update(1.0);
    EXPECT_TRUE(half.is_stable());
    half.reset();
    EXPECT_TRUE(half.buffer.empty());
}

namespace {

// With the default y and size, two boxes differ only in x, so their distance is simply the
// difference in x.
BBox box(int x, int y = 100, int w = 100, int h = 100) { return {x, y, w, h}; }

}  // namespace

TEST(QRPairTracker, LocksAtSixthSightingOnTheMedian) {
    FakeClock clock;
    QRPairTracker t(3.0, 6, 0.2, 40, 2.0, clock.fn());
    // The outlier 100 would pull a mean to about 26.7. The sixth sighting comes at 0.6 s, so the
    // count locks the pair, not the 3 s warm-up.
    const int xs[] = {10, 11, 12, 13, 14, 100};
    for (int i = 0; i < 6; ++i) {
        // Frames without a pair during warm-up neither add nor empty buffers.
        EXPECT_FALSE(t.update(std::nullopt, box(500)).qr_ready);
        clock.now += 0.1;
        const TrackerUpdate u = t.update(box(xs[i]), box(500));
        EXPECT_EQ(u.qr_ready, i == 5) << "sighting " << i + 1;
        if (i < 5) {
            EXPECT_FALSE(u.qr_l.has_value());
        }
    }
    ASSERT_TRUE(t.locked());
    EXPECT_EQ(t.qr_l()->x, 12);  // median 12.5 rounds to even
    EXPECT_EQ(*t.qr_r(), box(500));
}

TEST(QRPairTracker, WarmupTimeCountsFromReset) {
    FakeClock clock;
    QRPairTracker t(3.0, 6, 0.2, 40, 2.0, clock.fn());
    clock.now = 2.999;
    EXPECT_FALSE(t.update(box(10), box(500)).qr_ready);
    clock.now = 3.0;
    const TrackerUpdate u = t.update(box(30), box(520));
    EXPECT_TRUE(u.qr_ready);
    EXPECT_EQ(u.qr_l->x, 20);  // median of the two sightings

    clock.now = 10.0;
    // The reset reads the clock, so the time must be set before it.
    t.reset();
    clock.now = 15.0;
    const TrackerUpdate late = t.update(box(77), box(600));
    EXPECT_TRUE(late.qr_ready);  // 5 s after the reset: one sighting locks as it is
    EXPECT_EQ(*late.qr_l, box(77));
}

TEST(QRPairTracker, JumpGateAndSmoothing) {
    struct Case {
        int dx;
        int expected_x;
    };
    // The held x moves by 0.2 of the jump and is rounded: 3 gives 500.6, so 501. A jump of 40 is
    // still followed, while 41 leaves the box at 500.
    const Case cases[] = {{2, 500}, {3, 501}, {10, 502}, {40, 508}, {41, 500}, {-41, 500}};
    for (const Case& c : cases) {
        FakeClock clock;
        QRPairTracker t(3.0, 6, 0.2, 40, 2.0, clock.fn());
        // Past the 3 s warm-up, the first pair locks at once.
        clock.now = 5.0;
        t.update(box(500), box(900));
        const TrackerUpdate u = t.update(box(500 + c.dx), box(903));
        EXPECT_EQ(u.qr_l->x, c.expected_x) << "dx " << c.dx;
        EXPECT_EQ(u.qr_r->x, 901) << "the other side is followed on its own";
        EXPECT_FALSE(u.qr_cached);
    }
}

TEST(QRPairTracker, CachedAndStale) {
    FakeClock clock;
    QRPairTracker t(3.0, 6, 0.2, 40, 2.0, clock.fn());
    clock.now = 5.0;
    t.update(box(10), box(500));
    clock.now = 6.0;
    TrackerUpdate u = t.update(box(10), std::nullopt);
    EXPECT_TRUE(u.qr_ready);
    EXPECT_TRUE(u.qr_cached);
    EXPECT_FALSE(u.qr_stale);
    EXPECT_EQ(*u.qr_l, box(10));
    // The lone left box at 6 s did not restart the timer, which still counts from the pair at 5 s.
    clock.now = 7.0;  // exactly 2.0 s since the last pair
    EXPECT_FALSE(t.update(std::nullopt, std::nullopt).qr_stale);
    clock.now = 7.001;
    EXPECT_TRUE(t.update(std::nullopt, std::nullopt).qr_stale);
}

TEST(QRPairTracker, BoxDistanceWeighsSizeDifference) {
    EXPECT_DOUBLE_EQ(QRPairTracker::_bbox_dist(box(0), box(0)), 0.0);
    // Equal sizes leave only the centre distance, a 30-40-50 triangle.
    EXPECT_DOUBLE_EQ(QRPairTracker::_bbox_dist(box(0, 0, 10, 10), box(30, 40, 10, 10)), 50.0);
    // Centres 1 apart horizontally (w 10 -> 12) plus 0.2 * 2.
    EXPECT_DOUBLE_EQ(QRPairTracker::_bbox_dist(box(0, 0, 10, 10), box(0, 0, 12, 10)), 1.4);
}
