// A screen whose engine runs the precise estimator: it measures exactly as an
// engine of its own built with that estimator, frame overlap included, and
// its status bar says which estimator runs.
#include <vector>

#include <gtest/gtest.h>
#include <QLabel>

#include "modes/base_mode_widget.h"
#include "scene_camera.h"
#include "ui_components/status_bar.h"

namespace {

class ResultKeepingScreen final : public BaseModeWidget {
  public:
    ResultKeepingScreen(Camera* camera, const ModeSettings& settings)
        : BaseModeWidget(camera, settings, nullptr, frozen_clock) {
        init();
    }

    std::vector<DetectionResult> results;

  protected:
    void setup_ui() override { _build_frame(QStringLiteral("screen")); }
    void on_frame_processed(const cv::Mat&, const std::optional<DetectionResult>& result) override {
        results.push_back(*result);
    }
};

ModeSettings shaft_of(double length) {
    ModeSettings settings;
    settings.needle_length = length;
    return settings;
}

}  // namespace

TEST(EstimatorOnScreen, TheStatusBarNamesTheEstimatorAndFollowsAChange) {
    ResultKeepingScreen screen(nullptr, shaft_of(50.0));
    QLabel* label = screen.status_bar()->estimator_label();
    EXPECT_EQ(label->objectName(), "estimatorLabel");
    EXPECT_EQ(screen.estimator(), Estimator::standard);
    EXPECT_EQ(label->text(), "推定: 標準");

    screen.set_estimator(Estimator::precise);
    EXPECT_EQ(screen.estimator(), Estimator::precise);
    EXPECT_EQ(screen.detector().shaft_length_mm(), 50.0) << "the rebuilt engine keeps the needle";
    EXPECT_EQ(label->text(), "推定: 高精度");

    screen.set_estimator(Estimator::standard);
    EXPECT_EQ(label->text(), "推定: 標準");
}

// Both ways of running the frame loop give every frame the result the
// precise engine gives it, in order; with overlap one tick late. The switch
// comes after a few frames, as it would on a running screen.
TEST(EstimatorOnScreen, PreciseResultsAreTheEnginesOwnWithAndWithoutFrameOverlap) {
    for (const bool overlap : {false, true}) {
        SCOPED_TRACE(overlap ? "overlap" : "no overlap");
        auto camera = open_scene_camera();
        ResultKeepingScreen screen(camera.get(), ModeSettings{});
        screen.set_frame_overlap(overlap);
        for (int i = 0; i < 3; ++i) screen.update_frame();
        screen.set_estimator(Estimator::precise);
        screen.results.clear();
        constexpr int ticks = TICKS_TO_MEASURE + 2;
        for (int i = 0; i < ticks; ++i) screen.update_frame();

        // The frame in flight under the old engine is dropped unshown.
        const std::size_t expected_count = overlap ? ticks - 1 : ticks;
        ASSERT_EQ(screen.results.size(), expected_count);
        NeedleDetector reference(40.0, frozen_clock, Estimator::precise);
        for (std::size_t i = 0; i < expected_count; ++i) {
            const DetectionResult result =
                reference.process_frame(scene_frames()[(3 + i) % scene_frames().size()]);
            EXPECT_EQ(screen.results[i], result) << "tick " << i;
        }
        EXPECT_TRUE(screen.results.back().has_needle());
    }
}

// "カメラ未校正" stands beside the precise estimator while its engine has no
// calibration for the frames the camera delivers; the standard estimator's
// bar stays as it always was.
TEST(EstimatorOnScreen, UncalibratedCameraIsToldWithThePreciseEstimatorOnly) {
    auto camera = open_scene_camera();
    ResultKeepingScreen screen(camera.get(), ModeSettings{});
    QLabel* label = screen.status_bar()->calibration_label();
    EXPECT_EQ(label->objectName(), "calibrationLabel");
    EXPECT_EQ(label->text(), "カメラ未校正");
    auto shown = [&] { return !label->isHidden(); };
    const cv::Size frame_size = scene_frames().front().size();
    LensCalibration other_size;
    other_size.image_size = {640, 480};
    other_size.camera_matrix = {500, 0, 320, 0, 500, 240, 0, 0, 1};
    LensCalibration this_size;
    this_size.image_size = frame_size;
    this_size.camera_matrix = {1000, 0, frame_size.width / 2.0, 0, 1000, frame_size.height / 2.0, 0,
                               0,    1};

    screen.update_frame();
    EXPECT_FALSE(shown()) << "standard";
    screen.set_lens_calibrations({other_size});
    screen.update_frame();
    EXPECT_FALSE(shown()) << "standard with a calibration";

    screen.set_estimator(Estimator::precise);
    EXPECT_FALSE(shown()) << "a calibration, before a frame tells its size";
    screen.update_frame();
    EXPECT_TRUE(shown()) << "a calibration of another frame size";

    screen.set_lens_calibrations({other_size, this_size});
    screen.update_frame();
    EXPECT_FALSE(shown()) << "calibrated";

    screen.set_lens_calibrations({});
    EXPECT_TRUE(shown()) << "no calibration";
    screen.set_estimator(Estimator::standard);
    EXPECT_FALSE(shown()) << "back to standard";
}
