// The engine's two ways of using a second core: measuring the last region
// in advance while the QR step runs, and the frame pipeline that runs the
// next frame's QR step beside the current frame's measurement. Over a stream
// with steady and moving markers, covered markers, empty frames and a reset,
// every result must equal the one-core engine's.
#include <gtest/gtest.h>

#include "detector/frame_pipeline.h"
#include "needle_detector_test_access.h"
#include "synth/scene_renderer.h"

using A = NeedleDetectorTestAccess;

namespace {

struct StreamStep {
    cv::Mat frame;
    bool reset_before = false;
};

std::vector<StreamStep> frame_stream() {
    std::vector<StreamStep> steps;
    const SceneRenderer steady{SceneParams{}};
    const std::vector<NeedlePose> poses = {{15, 90, Lean::Right, true},
                                           {20, 60, Lean::Left, true},
                                           {5, 45, Lean::Right, true},
                                           {0, 0, Lean::Right, false}};
    int index = 0;
    for (const NeedlePose& pose : poses) {
        for (int k = 0; k < 6; ++k) steps.push_back({steady.render(index++, pose)});
    }
    // Markers that wander by a few pixels: the pair moves, the guess misses.
    SceneParams shaky;
    shaky.marker_jitter_px = 6;
    shaky.noise_sigma = 6;
    shaky.seed = 3;
    const SceneRenderer moving(shaky);
    for (int k = 0; k < 10; ++k) steps.push_back({moving.render(k, {25, 75, Lean::Left, true})});
    // Both markers covered: the tracker holds the pair over another picture.
    cv::Mat covered = steady.render(index++, poses[0]);
    covered(cv::Rect(0, 0, covered.cols, covered.rows / 2)).setTo(cv::Scalar(25, 25, 25));
    steps.push_back({covered});
    steps.push_back({cv::Mat(720, 1280, CV_8UC3, cv::Scalar(30, 30, 30))});
    steps.push_back({cv::Mat()});
    steps.push_back({steady.render(index++, poses[1])});
    // After a reset nothing is guessed until the pair locks again.
    steps.push_back({steady.render(index++, poses[2]), true});
    for (int k = 0; k < 8; ++k) steps.push_back({steady.render(index++, poses[2])});
    return steps;
}

}  // namespace

TEST(SecondCore, GivesExactlyTheOneCoreResultsOnEveryFrame) {
    double now = 0.0;
    NeedleDetector two(40.0, [&now] { return now; });
    NeedleDetector one(40.0, [&now] { return now; });
    A::set_second_core(two, true);
    A::set_second_core(one, false);
    const std::vector<StreamStep> stream = frame_stream();
    int needles = 0;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        if (stream[i].reset_before) {
            one.reset();
            two.reset();
        }
        now = i / 30.0;
        // The QR step draws from the calling thread's random generator; both
        // engines start each frame from the same state, and the two-core one
        // must leave it exactly as the one-core one does.
        const uint64 state = 0x2545f4914f6cdd1dULL + i;
        cv::theRNG().state = state;
        const DetectionResult expected = one.process_frame(stream[i].frame);
        const uint64 after_one = cv::theRNG().state;
        cv::theRNG().state = state;
        const DetectionResult actual = two.process_frame(stream[i].frame);
        EXPECT_EQ(cv::theRNG().state, after_one) << "frame " << i;
        EXPECT_TRUE(actual == expected) << "frame " << i;
        needles += expected.has_needle();
    }
    EXPECT_GT(needles, 15);
    // Both ways were taken: guesses used and guesses measured again.
    EXPECT_GT(A::region_guess_hits(two), 10);
    EXPECT_GT(A::region_guess_misses(two), 2);
    EXPECT_EQ(A::region_guess_hits(one) + A::region_guess_misses(one), 0);
}

TEST(SecondCore, DetectorsComeAndGoWhileIdle) {
    // A detector that never locked has started no thread; one that did stops
    // its thread when destroyed or moved from.
    const SceneRenderer scene{SceneParams{}};
    const cv::Mat frame = scene.render(0, {15, 90, Lean::Right, true});
    for (int round = 0; round < 3; ++round) {
        NeedleDetector d;
        A::set_second_core(d, true);
        for (int i = 0; i < 8; ++i) d.process_frame(frame);
        NeedleDetector moved = std::move(d);
        EXPECT_TRUE(moved.process_frame(frame).has_needle());
    }
}

TEST(FramePipeline, HandsBackEveryFrameWithTheOneCoreResultOneFrameLate) {
    const std::vector<StreamStep> stream = frame_stream();
    const std::size_t dropped = 30;  // handed in, then discarded unmeasured

    double now = 0.0;
    NeedleDetector one(40.0, [&now] { return now; });
    A::set_second_core(one, false);
    cv::theRNG().state = 0x9e3779b97f4a7c15ULL;
    std::vector<DetectionResult> expected;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        if (i == dropped) continue;
        if (stream[i].reset_before) one.reset();
        now = i / 30.0;
        expected.push_back(one.process_frame(stream[i].frame));
    }

    NeedleDetector two(40.0, [&now] { return now; });
    cv::theRNG().state = 0x9e3779b97f4a7c15ULL;
    std::vector<MeasuredFrame> measured;
    std::vector<std::size_t> shown;  // stream index of each frame handed back
    {
        FramePipeline pipeline(two);
        std::optional<std::size_t> in_flight;
        auto collect = [&](std::optional<MeasuredFrame> m) {
            ASSERT_EQ(m.has_value(), in_flight.has_value());
            if (!m) return;
            measured.push_back(std::move(*m));
            shown.push_back(*in_flight);
        };
        for (std::size_t i = 0; i < stream.size(); ++i) {
            if (stream[i].reset_before) {
                collect(pipeline.finish());
                in_flight.reset();
                two.reset();
            }
            // The engine reads its clock when it measures a frame, which is
            // when the next one is handed in.
            if (in_flight) now = *in_flight / 30.0;
            collect(pipeline.push(stream[i].frame));
            in_flight = i;
            if (i == dropped) {
                pipeline.discard();
                EXPECT_FALSE(pipeline.has_frame_in_flight());
                in_flight.reset();
            }
        }
        now = *in_flight / 30.0;
        collect(pipeline.finish());
        EXPECT_FALSE(pipeline.finish());
    }
    // The main thread's generator is untouched; the QR steps carried their
    // own from its state and drew what the one-core run drew.
    EXPECT_EQ(cv::theRNG().state, 0x9e3779b97f4a7c15ULL);

    ASSERT_EQ(measured.size(), expected.size());
    for (std::size_t k = 0; k < measured.size(); ++k) {
        const std::size_t i = shown[k];
        EXPECT_EQ(measured[k].frame.data, stream[i].frame.data) << "frame " << i;
        EXPECT_TRUE(measured[k].result == expected[k]) << "frame " << i;
    }
}
