// The shaft's faint step into translucent silicone, read from a still needle
// over several frames: the lines pooled in the needle's own coordinate, the
// noise that runs along a line counted, the pool started afresh when the
// needle moves, and a rendered stream of such frames.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "detector/camera_run.h"
#include "detector/entry_pool.h"
#include "detector/fake_clock.h"
#include "detector/line_entry.h"
#include "detector/needle_detector.h"
#include "synth/camera_scene_renderer.h"

namespace {

// Rows of 0.45 mm along the needle: 2.5 px/mm on a needle at 64 degrees.
constexpr double ROW_MM = 0.45;

struct LineScene {
    double entry_mm = 40.0;  // along the needle from its upper end
    double edge_mm = 50.0;   // the face's lower edge
    double above = 60, inside = 40;
    double white = 20;   // each row's own noise
    double blocks = 0;   // noise shared by the rows of one 8-row block
    double standing_mm = 36;  // the upper end above the surface's edge
    double axis_deg = 64;
};

// One frame's line over 26 mm of the needle from 30 mm on, the view shifted
// by `shift_rows` (shake and the view's whole-pixel origin).
EntryEvidence frame_line(const LineScene& s, double shift_rows, int seed) {
    cv::RNG rng(static_cast<uint64_t>(seed));
    EntryEvidence e;
    e.standing_mm = s.standing_mm;
    e.axis_deg = s.axis_deg;
    e.row_mm = ROW_MM;
    e.first_mm = 30.0 + shift_rows * ROW_MM;
    const int rows = static_cast<int>(26.0 / ROW_MM);
    double block = 0.0;
    for (int k = 0; k < rows; ++k) {
        if (k % 8 == 0) block = rng.gaussian(s.blocks);
        const double along = e.first_mm + k * ROW_MM;
        const double level = along < s.entry_mm ? s.above : s.inside;
        e.ink.push_back(level + block + rng.gaussian(s.white));
    }
    e.edge_from = static_cast<int>(std::floor((s.edge_mm - e.first_mm) / ROW_MM)) - 1;
    e.edge_to = e.edge_from + 4;
    e.least_rows = 3;
    return e;
}

std::vector<EntryEvidence> frame_lines(const LineScene& s, int count, int seed) {
    std::vector<EntryEvidence> out;
    cv::RNG rng(static_cast<uint64_t>(seed));
    for (int i = 0; i < count; ++i) {
        out.push_back(frame_line(s, rng.uniform(-3.0, 3.0), seed * 100 + i));
    }
    return out;
}

std::vector<const EntryEvidence*> pointers(const std::vector<EntryEvidence>& lines) {
    std::vector<const EntryEvidence*> out;
    for (const EntryEvidence& e : lines) out.push_back(&e);
    return out;
}

// Whether one frame's line alone places its step by the same rules.
bool placed_alone(const EntryEvidence& e, const StepRules& rules) {
    const std::optional<LineStep> step = line_step_down(e.ink, 0, e.edge_from, e.edge_to,
                                                        e.least_rows, rules.least_t,
                                                        rules.most_transmitted);
    return step && (step->last_row - step->first_row) * e.row_mm <= rules.most_places_mm;
}

}  // namespace

TEST(EntryPool, PlacesAFaintStepThatNoSingleFrameCanAcrossAShakingView) {
    // A step of one noise deviation a row: about 3.5 standard errors in one
    // frame's line. The frames' views are shifted by up to three rows and
    // fractions of one; the pool must line them up along the needle.
    const StepRules rules;
    for (const int seed : {1, 2, 3, 4}) {
        const LineScene scene{40.0 + 0.1 * seed};
        const std::vector<EntryEvidence> lines = frame_lines(scene, 16, seed);
        int alone = 0;
        for (const EntryEvidence& e : lines) alone += placed_alone(e, rules);
        EXPECT_EQ(alone, 0) << "seed " << seed;
        const std::optional<PooledEntry> pooled = pooled_entry(pointers(lines), rules);
        ASSERT_TRUE(pooled) << "seed " << seed;
        EXPECT_NEAR(pooled->along_mm, scene.entry_mm, 0.6) << "seed " << seed;
        EXPECT_GE(pooled->t, rules.least_t);
        EXPECT_LE(pooled->places_mm, rules.most_places_mm);
        EXPECT_EQ(pooled->frames, 16);
    }
    // Too few frames tell nothing of how the step scatters between them.
    const std::vector<EntryEvidence> two = frame_lines(LineScene{}, 2, 9);
    EXPECT_FALSE(pooled_entry(pointers(two), rules));
}

TEST(EntryPool, CountsNoiseThatRunsAlongTheLine) {
    // Compression blocks move a whole block of rows together: the rows'
    // scatter about the levels then claims the levels far surer than they
    // are. Lines without any step, pooled: the stretch of blocks must not
    // pass for a step, which it does when judged by the rows' scatter alone.
    struct Case {
        std::string label;
        double white, blocks;
        double least_inflation, most_inflation;
    };
    const std::vector<Case> cases = {
        {"independent rows", 20, 0, 1.0, 1.4},
        {"rows moved together in blocks of eight", 4, 20, 1.8, 6.0},
    };
    const StepRules rules;
    for (const Case& c : cases) {
        int judged_by_rows = 0, placed = 0;
        double inflation = 0;
        int measured = 0;
        for (int seed = 1; seed <= 40; ++seed) {
            LineScene flat;
            flat.inside = flat.above;
            flat.white = c.white;
            flat.blocks = c.blocks;
            const std::vector<EntryEvidence> lines = frame_lines(flat, 5, seed);
            placed += pooled_entry(pointers(lines), rules).has_value();
            // A strong step over the same noise tells the inflation.
            LineScene strong = flat;
            strong.inside = strong.above - 3.0 * (c.white + c.blocks);
            const std::vector<EntryEvidence> stepped = frame_lines(strong, 5, seed);
            if (const std::optional<PooledEntry> p = pooled_entry(pointers(stepped), rules)) {
                inflation += p->inflation;
                ++measured;
            }
            // The mean line judged by its own rows' scatter.
            std::vector<double> mean(lines.back().ink.size(), 0.0);
            for (const EntryEvidence& e : lines) {
                for (std::size_t k = 0; k < mean.size() && k < e.ink.size(); ++k) {
                    mean[k] += e.ink[k] / lines.size();
                }
            }
            judged_by_rows += line_step_down(mean, 0, lines.back().edge_from,
                                             lines.back().edge_to, 3, rules.least_t,
                                             rules.most_transmitted)
                                  .has_value();
        }
        EXPECT_EQ(placed, 0) << c.label;
        ASSERT_GT(measured, 20) << c.label;
        EXPECT_GE(inflation / measured, c.least_inflation) << c.label;
        EXPECT_LE(inflation / measured, c.most_inflation) << c.label;
        if (c.blocks > 0) {
            EXPECT_GT(judged_by_rows, 0) << c.label;
        }
    }
}

TEST(EntryPool, StartsAfreshWhenTheNeedleMovesAndOnReset) {
    const StepRules rules;
    const LineScene still_scene;
    EntryStepPool pool;
    cv::RNG jitter(5);
    for (int i = 0; i < 14; ++i) {
        LineScene s = still_scene;
        // Between still frames of a small noisy picture the upper end
        // scatters by about a tenth of a millimetre and a short axis by a
        // few tenths of a degree.
        s.standing_mm += jitter.gaussian(0.1);
        s.axis_deg += jitter.gaussian(0.2);
        pool.add(frame_line(s, jitter.uniform(-2.0, 2.0), 40 + i));
    }
    ASSERT_EQ(pool.frames(), 14);
    const std::optional<PooledEntry> before =
        pool.place_with(frame_line(still_scene, 0.4, 99), rules);
    ASSERT_TRUE(before);
    EXPECT_NEAR(before->along_mm, still_scene.entry_mm, 0.6);

    struct Case {
        std::string label;
        double push_mm, turn_deg;
        bool still;
    };
    const std::vector<Case> cases = {
        {"the same within its scatter", 0.15, -0.3, true},
        {"pushed in by a millimetre", 1.0, 0.0, false},
        {"pulled back by two thirds of a millimetre", -0.65, 0.0, false},
        {"turned by a degree about the entry", 0.0, 1.0, false},
    };
    for (const Case& c : cases) {
        LineScene moved = still_scene;
        moved.standing_mm -= c.push_mm;
        moved.axis_deg += c.turn_deg;
        const EntryEvidence e = frame_line(moved, 0.0, 7);
        EXPECT_EQ(pool.still(e), c.still) << c.label;
        // A moved needle's frame is read alone, and alone it places nothing.
        EXPECT_EQ(pool.place_with(e, rules).has_value(), c.still) << c.label;
    }

    // Pushed in: the pool restarts, and the place it finds once it has
    // filled again is the new one, not the old.
    LineScene pushed = still_scene;
    pushed.standing_mm -= 3.0;
    pushed.entry_mm -= 3.0;
    pool.add(frame_line(pushed, 0.0, 200));
    EXPECT_EQ(pool.frames(), 1);
    for (int i = 1; i < 15; ++i) pool.add(frame_line(pushed, jitter.uniform(-2.0, 2.0), 200 + i));
    const std::optional<PooledEntry> after = pool.place_with(frame_line(pushed, 1.0, 300), rules);
    ASSERT_TRUE(after);
    EXPECT_NEAR(after->along_mm, pushed.entry_mm, 0.6);

    pool.reset();
    EXPECT_EQ(pool.frames(), 0);
    EXPECT_FALSE(pool.place_with(frame_line(still_scene, 0.0, 301), rules));
}

namespace {

// An upright needle seen by the hardest translucent webcam, whose shaft's
// step no frame places alone.
CameraSceneParams faint_step_scene(double depth_mm) {
    CameraSceneParams p;
    faint_translucent_webcam(p);
    p.shaft_length_mm = 30;
    p.needle = {depth_mm, 90, Lean::Left, true};
    p.marker_gap_mm = 31.4;
    p.seed = 3;
    return p;
}

struct StreamFrame {
    bool measured = false, reliable = false;
    double error_mm = 0, angle_error = 0;
};

}  // namespace

TEST(PreciseEstimator, ReadsAStillNeedlesFaintEntryOverFramesAndStartsAfreshWhenItMoves) {
    // A still needle, then the same needle pushed in by 4 mm and held still
    // again; every frame rendered anew (noise, compression, shake).
    const CameraFrames held = render_camera(faint_step_scene(10), 18);
    const CameraFrames pushed = render_camera(faint_step_scene(14), 14);
    FakeClock clock;
    NeedleDetector detector(30, clock.fn(), Estimator::precise);
    std::vector<StreamFrame> stream;
    auto run = [&](const CameraFrames& frames) {
        for (std::size_t k = 0; k < frames.images.size(); ++k) {
            clock.now += 1.0 / 30.0;
            const DetectionResult r = detector.process_frame(frames.images[k]);
            StreamFrame f;
            f.measured = r.qr_detected && r.raw_insertion_mm && r.raw_angle;
            f.reliable = f.measured && r.reliable.value_or(false);
            if (f.measured) {
                f.error_mm = *r.raw_insertion_mm - frames.truths[k].needle.depth_mm;
                f.angle_error = *r.raw_angle - frames.truths[k].needle.angle_deg;
            }
            stream.push_back(f);
        }
    };
    run(held);
    const std::size_t moved_at = stream.size();
    run(pushed);

    // A frame placing the step alone may be trusted at any time; the pool's
    // frames come after it has filled, and a stale place would be 4 mm off.
    auto judge = [&](std::size_t from, std::size_t to, double least_share,
                     const std::string& label) {
        int measured = 0, reliable = 0;
        double sum = 0, worst = 0, angle_sum = 0;
        for (std::size_t i = from; i < to; ++i) {
            const StreamFrame& f = stream[i];
            measured += f.measured;
            if (!f.reliable) continue;
            ++reliable;
            // No frame trusted with a wrong number, the old place included.
            EXPECT_LE(std::abs(f.error_mm), 3.0) << label << " frame " << i - from;
            sum += std::abs(f.error_mm);
            worst = std::max(worst, std::abs(f.error_mm));
            angle_sum += std::abs(f.angle_error);
        }
        SCOPED_TRACE(label);
        ASSERT_GE(measured, 10);
        EXPECT_GE(reliable, least_share * measured);
        EXPECT_LE(sum / std::max(1, reliable), 1.0);
        EXPECT_LE(worst, 2.5);
        EXPECT_LE(angle_sum / std::max(1, reliable), 1.0);
    };
    // Alone, three frames in thirteen place the step here.
    judge(0, moved_at, 0.6, "held still");
    judge(moved_at, stream.size(), 0.35, "pushed in and held");
}
