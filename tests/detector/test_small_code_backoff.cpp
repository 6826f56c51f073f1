// The precise estimator's search for small codes on frames without markers:
// after a search that finds no code it waits before the next, so that noise
// costs about what a scene costs; codes in view are searched for on every
// frame; a scene that comes back locks once the wait is over; and frames
// that overlap give exactly the results of frames measured one by one.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "detector/fake_clock.h"
#include "detector/frame_pipeline.h"
#include "detector/needle_detector.h"
#include "detector/needle_detector_test_access.h"
#include "detector/search_backoff.h"
#include "synth/scene_renderer.h"

using A = NeedleDetectorTestAccess;

namespace {

// Codes the whole frame's QR search misses (35 mm at 2.2 px/mm, blurred;
// at 2.5 px/mm it finds some pairs, depending on the random generator): only
// the small-code search finds them.
SceneRenderer small_code_scene() {
    SceneParams p;
    p.px_per_mm = 2.2;
    p.needle = {15, 60, Lean::Left, true};
    p.blur_sigma = 1.6;
    p.noise_sigma = 6;
    p.seed = 3;
    return SceneRenderer(p);
}

cv::Mat noise_frame(int seed, cv::Size size = {1280, 720}) {
    cv::Mat noise(size, CV_8UC3);
    cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0, 256);
    return noise;
}

}  // namespace

TEST(SearchBackoff, WaitsASecondOrNineTimesTheSearchAfterFindingNothing) {
    struct Case {
        double took;
        double retry_at;  // the search ended at 10 s
    };
    for (const Case c : {Case{0.0, 11.0}, Case{0.05, 11.0}, Case{0.5, 14.5}, Case{-1.0, 11.0}}) {
        SearchBackoff backoff;
        EXPECT_TRUE(backoff.due(0.0));
        backoff.found_nothing(10.0 - c.took, 10.0);
        EXPECT_FALSE(backoff.due(c.retry_at - 1e-9)) << c.took;
        EXPECT_TRUE(backoff.due(c.retry_at)) << c.took;
        backoff.clear();
        EXPECT_TRUE(backoff.due(10.0)) << c.took;
    }
}

TEST(SmallCodeSearch, WaitsAfterFindingNoCodeAndSearchesEveryFrameWithCodesInView) {
    const SceneRenderer scene = small_code_scene();
    SceneTruth truth;
    cv::Mat one_covered = scene.render(0, &truth);
    one_covered(truth.marker_r).setTo(cv::Scalar::all(20));
    struct Case {
        std::string label;
        cv::Mat frame;
        long searches;  // over four frames a thirtieth of a second apart
    };
    const std::vector<Case> cases = {
        {"noise", noise_frame(1), 1},
        {"dark and featureless", cv::Mat(720, 1280, CV_8UC3, cv::Scalar::all(12)), 1},
        {"small codes", scene.render(0), 4},
        {"one small code covered", one_covered, 4},
        // Too small to hold two codes: not even the QR step searches it.
        {"32 x 24", noise_frame(2, {32, 24}), 0},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        NeedleDetector detector(40, clock.fn(), Estimator::precise);
        const uint64 rng_before = cv::theRNG().state;
        for (int i = 0; i < 4; ++i) {
            clock.now = i / 30.0;
            detector.process_frame(c.frame);
        }
        EXPECT_EQ(A::small_code_searches(detector), c.searches) << c.label;
        if (c.searches == 0) {
            EXPECT_EQ(cv::theRNG().state, rng_before) << c.label;
        }
    }
}

TEST(SmallCodeSearch, AfterACoveredStartTheSceneLocksOnceTheWaitIsOver) {
    FakeClock clock;
    NeedleDetector detector(40, clock.fn(), Estimator::precise);
    // The camera starts covered: at 10 frames a second for 1.9 s, the search
    // runs at 0 s and again at 1 s.
    for (int i = 0; i < 20; ++i) {
        clock.now = i / 10.0;
        EXPECT_FALSE(detector.process_frame(noise_frame(i)).qr_detected);
    }
    EXPECT_EQ(A::small_code_searches(detector), 2);

    // Uncovered at 1.95 s: the frame before the wait ends at 2 s is not
    // searched, every frame from then on is, and the sixth sighting locks.
    const SceneRenderer scene = small_code_scene();
    clock.now = 1.95;
    EXPECT_FALSE(detector.process_frame(scene.render(0)).qr_detected);
    EXPECT_EQ(A::small_code_searches(detector), 2);
    for (int i = 1; i <= 6; ++i) {
        clock.now = 2.0 + (i - 1) / 20.0;
        const DetectionResult r = detector.process_frame(scene.render(i));
        EXPECT_EQ(A::small_code_searches(detector), 2 + i);
        EXPECT_EQ(r.qr_detected, i == 6) << "frame " << i;
        if (i == 6) {
            EXPECT_EQ(shape_of(r), DetectionShape::Full);
        }
    }
}

TEST(SmallCodeSearch, OverlappedFramesWaitAndLockExactlyAsFramesOneByOne) {
    // Locked on the scene, then the markers are lost to noise for 1.5 s, then
    // the scene comes back; a frame every 0.15 s, so that no frame falls on
    // the end of a wait.
    constexpr double PERIOD = 0.15;
    const SceneRenderer scene = small_code_scene();
    std::vector<cv::Mat> stream;
    for (int i = 0; i < 7; ++i) stream.push_back(scene.render(i));
    for (int i = 0; i < 10; ++i) stream.push_back(noise_frame(100 + i));
    for (int i = 7; i < 15; ++i) stream.push_back(scene.render(i));

    FakeClock clock;
    NeedleDetector one_by_one(40, clock.fn(), Estimator::precise);
    cv::theRNG().state = 0x2545f4914f6cdd1dULL;
    std::vector<DetectionResult> expected;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        clock.now = i * PERIOD;
        expected.push_back(one_by_one.process_frame(stream[i]));
    }
    // The seven scene frames; the first noise frame (1.05 s) and the first
    // after its wait (2.1 s); the scene frames from the end of that wait
    // (3.1 s) on: 3.15 s to 3.6 s.
    EXPECT_EQ(A::small_code_searches(one_by_one), 7 + 2 + 4);
    EXPECT_TRUE(expected[5].qr_detected);
    EXPECT_EQ(shape_of(expected.back()), DetectionShape::Full);

    FakeClock overlap_clock;
    NeedleDetector overlapped(40, overlap_clock.fn(), Estimator::precise);
    cv::theRNG().state = 0x2545f4914f6cdd1dULL;
    std::vector<DetectionResult> pipelined;
    {
        FramePipeline pipeline(overlapped);
        for (std::size_t i = 0; i < stream.size(); ++i) {
            // A frame is measured, and reads the clock, when the next is handed in.
            if (i > 0) overlap_clock.now = (i - 1) * PERIOD;
            if (auto m = pipeline.push(stream[i])) pipelined.push_back(m->result);
        }
        overlap_clock.now = (stream.size() - 1) * PERIOD;
        if (auto m = pipeline.finish()) pipelined.push_back(m->result);
    }
    // The searches for small codes, made while measuring on this thread, drew
    // from a generator of their own: only the QR steps drew, from the state
    // the pipeline carries.
    EXPECT_EQ(cv::theRNG().state, 0x2545f4914f6cdd1dULL);
    EXPECT_EQ(pipelined, expected);
    EXPECT_EQ(A::small_code_searches(overlapped), A::small_code_searches(one_by_one));
}
