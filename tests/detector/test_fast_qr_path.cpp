// The engine makes detection-only QR calls on OpenCV builds without a decoder.
// Over varied synthetic frames, every result must equal the one the
// detect-and-decode calls give.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "needle_detector_test_access.h"
#include "synth/scene_renderer.h"

using A = NeedleDetectorTestAccess;

namespace {

std::vector<cv::Mat> fixture_frames() {
    std::vector<cv::Mat> frames;
    struct Scene {
        SceneParams params;
        std::vector<NeedlePose> poses;
    };
    SceneParams base;
    SceneParams noisy = base;
    noisy.noise_sigma = 8;
    noisy.blur_sigma = 1.5;
    noisy.marker_jitter_px = 6;
    noisy.seed = 7;
    SceneParams small = base;
    small.width = 640;
    small.height = 360;
    small.px_per_mm = 2.5;
    small.surface_y = 300;
    small.insert_x = 320;
    small.marker_gap_mm = 60;
    const std::vector<Scene> scenes = {
        {base,
         {{15, 90, Lean::Right, true}, {20, 60, Lean::Left, true}, {5, 45, Lean::Right, true}}},
        {noisy,
         {{25, 75, Lean::Left, true}, {0, 90, Lean::Right, true}, {10, 30, Lean::Right, true}}},
        {small, {{12, 80, Lean::Right, true}, {12, 80, Lean::Right, false}}},
    };
    for (const Scene& s : scenes) {
        const SceneRenderer renderer(s.params);
        int index = 0;
        for (const NeedlePose& pose : s.poses) {
            for (int k = 0; k < 4; ++k) frames.push_back(renderer.render(index++, pose));
        }
    }
    // Frames on which the QR calls take their other paths: one code covered,
    // no code at all, frames too small to search, noise.
    cv::Mat one_code = frames.front().clone();
    one_code(cv::Rect(0, 0, one_code.cols / 2, one_code.rows)).setTo(cv::Scalar(20, 20, 20));
    frames.push_back(one_code);
    frames.push_back(cv::Mat(720, 1280, CV_8UC3, cv::Scalar(30, 30, 30)));
    frames.push_back(cv::Mat(20, 400, CV_8UC3, cv::Scalar(255, 255, 255)));
    cv::Mat noise(360, 640, CV_8UC3);
    cv::randu(noise, 0, 256);
    frames.push_back(noise);
    cv::Mat tilted;
    cv::warpAffine(frames[2], tilted, cv::getRotationMatrix2D({640, 360}, 25, 1.0),
                   frames[2].size());
    frames.push_back(tilted);
    frames.push_back(frames.front());
    return frames;
}

}  // namespace

TEST(FastQrPath, GivesExactlyTheLiteralResultsOnEveryFrame) {
    if (!NeedleDetector::qr_decoder_missing()) {
        GTEST_SKIP() << "this OpenCV build decodes QR codes: the engine makes the literal calls";
    }
    const std::vector<cv::Mat> frames = fixture_frames();
    double now = 0.0;
    NeedleDetector fast(40.0, [&now] { return now; });
    NeedleDetector literal(40.0, [&now] { return now; });
    A::use_literal_qr_calls(literal);
    int needles = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        now = i / 30.0;
        // OpenCV's QR detection clusters with k-means, which draws from the
        // thread's random generator: both engines start each frame from the
        // same state, as either would in a program of its own.
        const uint64 state = 0x9e3779b97f4a7c15ULL + i;
        cv::theRNG().state = state;
        const DetectionResult expected = literal.process_frame(frames[i]);
        const uint64 after_literal = cv::theRNG().state;
        cv::theRNG().state = state;
        const DetectionResult actual = fast.process_frame(frames[i]);
        EXPECT_EQ(cv::theRNG().state, after_literal) << "frame " << i;
        EXPECT_TRUE(actual == expected) << "frame " << i;
        needles += expected.has_needle();
    }
    EXPECT_GT(needles, 10);  // the comparison covered the whole pipeline
}

TEST(FastQrPath, MarkerBoxesMatchOnEachFrameAlone) {
    if (!NeedleDetector::qr_decoder_missing()) GTEST_SKIP();
    NeedleDetector fast, literal;
    A::use_literal_qr_calls(literal);
    for (const cv::Mat& f : fixture_frames()) {
        cv::theRNG().state = 12345;
        const auto expected = A::detect_qr_pair(literal, f);
        cv::theRNG().state = 12345;
        EXPECT_EQ(A::detect_qr_pair(fast, f), expected);
    }
}
