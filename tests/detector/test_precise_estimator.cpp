// The precise estimator on rendered scenes with known truth: its ruler, its
// measurement at the extremes of the accuracy grid, its read-out after the
// needle stops, and its behaviour on frames that are not camera pictures.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "detector/fake_clock.h"
#include "detector/frame_pipeline.h"
#include "detector/marker_scale.h"
#include "detector/needle_detector.h"
#include "detector/needle_detector_test_access.h"
#include "synth/scene_layout.h"
#include "synth/scene_renderer.h"

namespace {

SceneParams scene(double scale, double shaft, NeedlePose pose) {
    SceneParams p;
    p.px_per_mm = scale;
    p.shaft_length_mm = shaft;
    p.needle = pose;
    return p;
}

}  // namespace

TEST(MarkerScale, FinderCentresGiveTheScaleToAFewTenthsOfAPercent) {
    struct Case {
        double scale;
        double blur;
        double noise;
    };
    for (const Case c : {Case{2.5, 0.8, 2}, Case{4.0, 2.0, 8}, Case{6.0, 1.2, 4}}) {
        SceneParams p = scene(c.scale, 40, {15, 70, Lean::Right, true});
        p.blur_sigma = c.blur;
        p.noise_sigma = c.noise;
        p.marker_gap_mm = 45;
        const SceneRenderer renderer(p);
        SceneTruth t;
        cv::Mat gray;
        cv::cvtColor(renderer.render(3, &t), gray, cv::COLOR_BGR2GRAY);
        for (const cv::Rect& r : {t.marker_l, t.marker_r}) {
            // The tracker's box is a couple of pixels off the code.
            const BBox box{r.x + 2, r.y - 1, r.width - 1, r.height + 2};
            const std::optional<CodeScale> s = measure_code_scale(gray, box);
            ASSERT_TRUE(s) << "scale " << c.scale;
            EXPECT_EQ(s->modules, 21);
            // The renderer rounds a card to whole pixels; its true scale is
            // the module area's drawn size over 35 mm.
            const SceneLayout layout = SceneLayout::of(p);
            const double truth = layout.module_px * 21 / 35.0;
            EXPECT_NEAR(s->px_per_mm / truth, 1.0, 0.004) << "scale " << c.scale;
        }
    }
    // Codes of later versions have more, smaller modules; the ruler finds
    // out how many. Drawn at 4.5 pixels a module, 35 mm high.
    for (const std::string text : {"ORVELIN", "LEFT MARKER OF THE PRACTICE BLOCK",
                                   "ORVELIN TRAINER LEFT MARKER, PRINTED 35 MM HIGH, V4"}) {
        cv::Mat code;
        cv::QRCodeEncoder::create()->encode(text, code);
        cv::Mat fine;
        cv::resize(code, fine, cv::Size(), 9, 9, cv::INTER_NEAREST);
        cv::Mat drawn;
        cv::resize(fine, drawn, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
        cv::GaussianBlur(drawn, drawn, cv::Size(0, 0), 1.0);
        cv::Mat page(drawn.rows + 40, drawn.cols + 40, CV_8UC1, cv::Scalar(255));
        drawn.copyTo(page(cv::Rect(20, 20, drawn.cols, drawn.rows)));
        // The encoder's quiet zone is white; the box encloses the modules.
        int quiet = 0;
        while (cv::countNonZero(255 - code.row(quiet)) == 0) ++quiet;
        const int modules = code.rows - 2 * quiet;
        const int side = static_cast<int>(std::lround(modules * 4.5));
        const int offset = 20 + static_cast<int>(std::lround(quiet * 4.5));
        const std::optional<CodeScale> s =
            measure_code_scale(page, BBox{offset - 1, offset, side + 2, side + 1});
        ASSERT_TRUE(s) << text;
        EXPECT_EQ(s->modules, modules) << text;
        EXPECT_NEAR(s->px_per_mm, modules * 4.5 / 35.0, 0.004 * s->px_per_mm) << text;
    }

    // A box on plain paper holds no finders.
    const cv::Mat paper(200, 200, CV_8UC1, cv::Scalar(230));
    EXPECT_FALSE(measure_code_scale(paper, BBox{20, 20, 100, 100}));
    EXPECT_FALSE(measure_code_scale(paper, BBox{150, 150, 100, 100}));
}

TEST(PreciseEstimator, MeetsTheTargetsAtTheGridsExtremes) {
    struct Case {
        std::string label;
        SceneParams params;
    };
    std::vector<Case> cases;
    {
        SceneParams p = scene(2.5, 40, {15, 60, Lean::Left, true});
        p.handle_width_mm = 1.4;  // 3.5 pixels
        p.handle_metal = HandleMetal::Copper;
        cases.push_back({"smallest scale, thin copper handle", p});
    }
    {
        SceneParams p = scene(4.0, 40, {20, 70, Lean::Right, true});
        p.noise_sigma = 10;
        p.shake_px = 2;
        cases.push_back({"heaviest noise, shake", p});
    }
    cases.push_back({"vertical", scene(5.0, 50, {25, 90, Lean::Right, true})});
    {
        SceneParams p = scene(3.0, 30, {10, 25, Lean::Left, true});
        p.silicone_opacity = 0.6;
        cases.push_back({"25 degrees, translucent", p});
    }
    {
        SceneParams p = scene(6.0, 40, {5, 45, Lean::Right, true});
        p.lighting_gradient = 0.5;
        p.blur_sigma = 1.6;
        cases.push_back({"largest scale, shallow, gradient, blur", p});
    }
    {
        SceneParams p = scene(3.5, 60, {57, 80, Lean::Left, true});
        p.blur_sigma = 2.0;
        p.noise_sigma = 6;
        cases.push_back({"nearly the whole shaft, heavy blur", p});
    }

    for (const Case& c : cases) {
        const SceneRenderer renderer(c.params);
        FakeClock clock;
        NeedleDetector detector(c.params.shaft_length_mm, clock.fn(), Estimator::precise);
        std::vector<DetectionResult> results;
        // Heavy noise costs the QR search a frame now and then, so the lock
        // may come later than the sixth frame; every frame after it counts.
        for (int i = 0; i < 20 && results.size() < 5; ++i) {
            clock.now = i / 30.0;
            const DetectionResult r = detector.process_frame(renderer.render(i));
            if (!r.qr_detected) continue;
            ASSERT_EQ(shape_of(r), DetectionShape::Full) << c.label << " frame " << i;
            EXPECT_TRUE(r.reliable.value_or(false)) << c.label << " frame " << i;
            EXPECT_FALSE(r.roi_corners) << c.label;
            results.push_back(r);
        }
        const auto summary = NeedleDetector::get_evaluation_result(results);
        ASSERT_EQ(results.size(), 5u) << c.label;
        ASSERT_TRUE(summary) << c.label;
        EXPECT_NEAR(summary->depth, c.params.needle.depth_mm, 1.5) << c.label;
        EXPECT_NEAR(summary->angle, c.params.needle.angle_deg, 0.5) << c.label;
        // The shown values agree with the measurement.
        EXPECT_NEAR(*results.back().insertion_mm, c.params.needle.depth_mm, 1.5) << c.label;
        EXPECT_EQ(*results.back().insertion_mm + *results.back().exposed_mm,
                  static_cast<int>(c.params.shaft_length_mm))
            << c.label;
    }
}

TEST(PreciseEstimator, LocksSmallBlurredCodesTheWholeFramesSearchMisses) {
    // 35 mm codes at 2.5 px/mm are 87 pixels high; OpenCV's QR search shrinks
    // a 1280 x 720 frame to 0.71 of its size, and with this blur and noise it
    // finds no pair in any frame.
    struct Case {
        double blur;
        double noise;
        NeedlePose pose;
    };
    for (const Case c :
         {Case{1.2, 4, {15, 60, Lean::Left, true}}, Case{1.6, 10, {22, 30, Lean::Left, true}}}) {
        SceneParams p = scene(2.5, 40, c.pose);
        p.blur_sigma = c.blur;
        p.noise_sigma = c.noise;
        p.seed = 3;
        const SceneRenderer renderer(p);
        const std::string label = "blur " + std::to_string(c.blur);
        std::vector<cv::Mat> frames;
        for (int i = 0; i < 10; ++i) frames.push_back(renderer.render(i));

        FakeClock standard_clock;
        NeedleDetector standard(40, standard_clock.fn(), Estimator::standard);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            standard_clock.now = i / 30.0;
            EXPECT_FALSE(standard.process_frame(frames[i]).qr_detected) << label;
        }

        FakeClock clock;
        NeedleDetector precise(40, clock.fn(), Estimator::precise);
        cv::theRNG().state = 0x2545f4914f6cdd1dULL;
        std::vector<DetectionResult> sequential;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            clock.now = i / 30.0;
            sequential.push_back(precise.process_frame(frames[i]));
        }
        // Six frames lock the tracker; every frame after that measures.
        std::vector<DetectionResult> locked(sequential.begin() + 5, sequential.end());
        for (const DetectionResult& r : locked) {
            ASSERT_EQ(shape_of(r), DetectionShape::Full) << label;
            EXPECT_TRUE(r.reliable.value_or(false)) << label;
        }
        const auto summary = NeedleDetector::get_evaluation_result(locked);
        ASSERT_TRUE(summary) << label;
        EXPECT_NEAR(summary->depth, c.pose.depth_mm, 1.5) << label;
        EXPECT_NEAR(summary->angle, c.pose.angle_deg, 0.5) << label;

        // The small-code search reads the frame alone and draws from a random
        // generator of its own, so overlapped frames give the same results as
        // the frames measured one by one.
        FakeClock overlap_clock;
        NeedleDetector overlapped(40, overlap_clock.fn(), Estimator::precise);
        cv::theRNG().state = 0x2545f4914f6cdd1dULL;
        std::vector<DetectionResult> pipelined;
        {
            FramePipeline pipeline(overlapped);
            for (std::size_t i = 0; i < frames.size(); ++i) {
                if (i > 0) overlap_clock.now = (i - 1) / 30.0;
                if (auto m = pipeline.push(frames[i])) pipelined.push_back(m->result);
            }
            overlap_clock.now = (frames.size() - 1) / 30.0;
            if (auto m = pipeline.finish()) pipelined.push_back(m->result);
        }
        EXPECT_EQ(pipelined, sequential) << label;
    }
}

TEST(PreciseEstimator, ReadOutSettlesWithinHalfASecondAtFiveAndThirtyFps) {
    // The needle rests, moves for half a second and stops on values that lie
    // on rounding boundaries, where a read-out without hysteresis flickers.
    constexpr double rest_until = 0.5, stop_at = 1.0, end_at = 3.0;
    const NeedlePose from{10, 70, Lean::Right, true};
    const NeedlePose to{24.5, 77.5, Lean::Right, true};
    SceneParams p = scene(5.0, 40, from);
    p.noise_sigma = 4;
    const SceneRenderer renderer(p);

    for (const double fps : {5.0, 30.0}) {
        FakeClock clock;
        NeedleDetector detector(40, clock.fn(), Estimator::precise);
        // Lock the markers first, as six frames with both codes would.
        for (int i = 0; i < 6; ++i) detector.process_frame(renderer.render(i, from));
        std::optional<int> settled_depth, settled_angle;
        for (int k = 0; k / fps <= end_at; ++k) {
            const double t = k / fps;
            clock.now = 10.0 + t;
            const double f = std::clamp((t - rest_until) / (stop_at - rest_until), 0.0, 1.0);
            const NeedlePose pose{from.depth_mm + f * (to.depth_mm - from.depth_mm),
                                  from.angle_deg + f * (to.angle_deg - from.angle_deg), Lean::Right,
                                  true};
            const DetectionResult r = detector.process_frame(renderer.render(100 + k, pose));
            const std::string at = std::to_string(fps) + " fps, t " + std::to_string(t);
            ASSERT_EQ(shape_of(r), DetectionShape::Full) << at;
            // The per-frame values are the frame's own, moving or not.
            EXPECT_NEAR(*r.raw_insertion_mm, pose.depth_mm, 1.0) << at;
            EXPECT_NEAR(*r.raw_angle, pose.angle_deg, 0.5) << at;
            if (t < stop_at + 0.5) continue;
            if (!settled_depth) {
                settled_depth = r.insertion_mm;
                settled_angle = r.angle;
                EXPECT_NEAR(*settled_depth, to.depth_mm, 1.0) << at;
                EXPECT_NEAR(*settled_angle, to.angle_deg, 1.0) << at;
            }
            EXPECT_EQ(r.insertion_mm, settled_depth) << at;
            EXPECT_EQ(r.angle, settled_angle) << at;
        }
        ASSERT_TRUE(settled_depth);
    }
}

TEST(PreciseEstimator, UnreliableFramesAreLeftOutOfEvaluationsOnly) {
    auto needle = [](double depth, std::optional<bool> reliable) {
        DetectionResult r;
        r.qr_detected = true;
        r.needle_detected = true;
        r.raw_insertion_mm = depth;
        r.raw_angle = 60;
        r.reliable = reliable;
        return r;
    };
    // A standard result never carries the mark and always counts.
    EXPECT_EQ(NeedleDetector::get_evaluation_result({needle(10, {}), needle(30, {})})->depth, 20);
    EXPECT_EQ(NeedleDetector::get_evaluation_result(
                  {needle(10, true), needle(30, false), needle(12, true)})
                  ->depth,
              11);
    EXPECT_FALSE(NeedleDetector::get_evaluation_result({needle(30, false)}));
}

TEST(PreciseEstimator, FramesOfAnySizeAndTypeGiveAResult) {
    using A = NeedleDetectorTestAccess;
    cv::Mat noise(120, 160, CV_8UC3);
    cv::randu(noise, 0, 255);
    cv::Mat real = SceneRenderer(SceneParams{}).render(0);
    const cv::Mat frames[] = {
        cv::Mat(),
        cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(200)),
        cv::Mat(2, 700, CV_8UC3, cv::Scalar::all(90)),
        cv::Mat(700, 2, CV_8UC3, cv::Scalar::all(90)),
        cv::Mat(64, 48, CV_8UC1, cv::Scalar(255)),
        cv::Mat(64, 48, CV_8UC4, cv::Scalar::all(30)),
        cv::Mat(64, 48, CV_16UC3, cv::Scalar::all(3000)),
        cv::Mat(64, 48, CV_32FC1, cv::Scalar(0.5)),
        noise,
        real(cv::Rect(300, 200, 700, 450)).clone(),
        real,
    };
    const std::pair<BBox, BBox> locks[] = {
        {{166, 260, 174, 174}, {940, 260, 174, 174}},  // the real scene's markers
        {{-50, -40, 60, 60}, {30, 10, 20, 20}},        // reaching past the frame
        {{5, 5, 10, 10}, {100, 5, 10, 10}},
        {{0, 0, 10, 10}, {2000, 3000, 40, 40}},
    };
    for (const auto& [l, r] : locks) {
        FakeClock clock;
        NeedleDetector detector(40, clock.fn(), Estimator::precise);
        A::lock_markers(detector, l, r);
        for (const cv::Mat& f : frames) {
            clock.now += 0.1;
            const DetectionResult result = detector.process_frame(f);
            EXPECT_TRUE(result.qr_detected);
            if (!result.has_needle()) continue;
            EXPECT_GE(*result.raw_insertion_mm, 0.0);
            EXPECT_LE(*result.raw_insertion_mm, 40.0);
            EXPECT_GE(*result.raw_angle, 0.0);
            EXPECT_LE(*result.raw_angle, 90.0);
        }
    }
}
