// The frame every mode screen is built on: the order in which a screen is
// assembled and the plain frame step, seen through a screen that records
// what reaches it.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QTimer>

#include "detector/detector_drawer.h"
#include "modes/base_mode_widget.h"
#include "scene_camera.h"

using ::testing::ElementsAre;

namespace {

class RecordingScreen final : public BaseModeWidget {
  public:
    RecordingScreen(Camera* camera, const ModeSettings& settings)
        : BaseModeWidget(camera, settings, nullptr, frozen_clock), own_field(7) {
        init();
    }

    void init_again() { init(); }

    int own_field;
    std::vector<std::string> calls;
    std::vector<cv::Mat> frames;
    std::vector<DetectionResult> results;

  protected:
    void setup_ui() override {
        // Everything the screen's own and the shared fields hold must be set.
        calls.push_back("setup_ui field=" + std::to_string(own_field) +
                        " shaft=" + std::to_string(static_cast<int>(detector().shaft_length_mm())) +
                        " timer=" + (camera_timer() != nullptr ? "yes" : "no"));
    }
    void connect_signals() override { calls.push_back("connect_signals"); }
    void on_frame_processed(const cv::Mat& frame,
                            const std::optional<DetectionResult>& result) override {
        frames.push_back(frame.clone());
        results.push_back(*result);
    }
};

ModeSettings needle(double length) {
    ModeSettings settings;
    settings.needle_length = length;
    return settings;
}

}  // namespace

TEST(BaseModeWidget, TheMostDerivedScreenIsAssembledOnceAfterAllItsFieldsAreSet) {
    RecordingScreen screen(nullptr, needle(50.0));
    EXPECT_THAT(screen.calls,
                ElementsAre("setup_ui field=7 shaft=50 timer=yes", "connect_signals"));
    screen.init_again();
    EXPECT_EQ(screen.calls.size(), 2u);
    EXPECT_FALSE(screen.camera_timer()->isActive());
    EXPECT_EQ(screen.camera(), nullptr);
    EXPECT_EQ(screen.settings().needle_length, 50.0);
}

TEST(BaseModeWidget, EachTickHandsOnTheFrameWithItsOverlayAndResult) {
    auto camera = open_scene_camera();
    RecordingScreen screen(camera.get(), ModeSettings{});
    screen.update_frame();
    screen.update_frame();

    ASSERT_EQ(screen.frames.size(), 2u);
    NeedleDetector reference(40.0, frozen_clock);
    for (std::size_t i = 0; i < 2; ++i) {
        cv::Mat expected = scene_frames()[i].clone();
        const DetectionResult result = reference.process_frame(expected);
        DetectorDrawer::draw_result(expected, result, false);
        EXPECT_EQ(screen.results[i], result);
        EXPECT_EQ(cv::norm(screen.frames[i], expected, cv::NORM_INF), 0) << "tick " << i;
        EXPECT_NE(cv::norm(screen.frames[i], scene_frames()[i], cv::NORM_INF), 0)
            << "the overlay is drawn onto the handed frame";
    }

    // Reads that fail, and a camera that is not there, hand nothing on.
    camera->stop_delivering();
    screen.update_frame();
    EXPECT_EQ(camera->state()->read_calls, 3);
    EXPECT_EQ(screen.frames.size(), 2u);

    RecordingScreen without_camera(nullptr, ModeSettings{});
    without_camera.update_frame();
    EXPECT_TRUE(without_camera.frames.empty());
}

TEST(BaseModeWidget, WithFrameOverlapEachFrameIsShownOneTickLateWithItsOwnResult) {
    auto camera = open_scene_camera();
    RecordingScreen screen(camera.get(), ModeSettings{});
    screen.set_frame_overlap(true);
    screen.start();
    screen.update_frame();
    EXPECT_TRUE(screen.frames.empty()) << "the first frame is still being measured";
    for (int i = 1; i < TICKS_TO_MEASURE + 2; ++i) screen.update_frame();

    // Shown so far: the frames read at all ticks but the last, in order.
    NeedleDetector reference(40.0, frozen_clock);
    ASSERT_EQ(screen.frames.size(), static_cast<std::size_t>(TICKS_TO_MEASURE + 1));
    for (std::size_t i = 0; i < screen.frames.size(); ++i) {
        const cv::Mat& picture = scene_frames()[i % scene_frames().size()];
        cv::Mat expected = picture.clone();
        const DetectionResult result = reference.process_frame(expected);
        DetectorDrawer::draw_result(expected, result, false);
        EXPECT_EQ(screen.results[i], result) << "tick " << i;
        EXPECT_EQ(cv::norm(screen.frames[i], expected, cv::NORM_INF), 0) << "tick " << i;
    }
    EXPECT_TRUE(screen.results.back().has_needle());

    // Stopping drops the frame in flight: after a restart the first tick shows
    // nothing, and the markers lock afresh on frames read since.
    screen.stop();
    screen.start();
    const std::size_t shown = screen.frames.size();
    screen.update_frame();
    EXPECT_EQ(screen.frames.size(), shown);
    screen.update_frame();
    ASSERT_EQ(screen.frames.size(), shown + 1);
    EXPECT_EQ(screen.results.back().qr_ready, false) << "the markers lock afresh";
}

TEST(BaseModeWidget, InTheBackgroundEachFrameIsShownWithItsOwnResultAndStoppingLeavesNothing) {
    auto camera = open_scene_camera();
    RecordingScreen screen(camera.get(), ModeSettings{});
    screen.set_background_measurement(true);
    screen.start();
    const auto tick = [&screen] {
        screen.update_frame();
        screen.wait_for_measurement();
    };
    tick();
    EXPECT_TRUE(screen.frames.empty()) << "the first frame is still being measured";
    for (int i = 1; i < TICKS_TO_MEASURE + 1; ++i) tick();

    NeedleDetector reference(40.0, frozen_clock);
    ASSERT_EQ(screen.frames.size(), static_cast<std::size_t>(TICKS_TO_MEASURE));
    for (std::size_t i = 0; i < screen.frames.size(); ++i) {
        cv::Mat expected = scene_frames()[i % scene_frames().size()].clone();
        const DetectionResult result = reference.process_frame(expected);
        DetectorDrawer::draw_result(expected, result, false);
        EXPECT_EQ(screen.results[i], result) << "tick " << i;
        EXPECT_EQ(cv::norm(screen.frames[i], expected, cv::NORM_INF), 0) << "tick " << i;
    }
    EXPECT_TRUE(screen.results.back().has_needle());

    // Stopping with a frame in flight: it never comes back, and the frames
    // read after the restart are measured by an engine that starts afresh.
    screen.update_frame();
    screen.stop();
    screen.start();
    const std::size_t shown = screen.frames.size();
    tick();
    EXPECT_EQ(screen.frames.size(), shown);
    tick();
    ASSERT_EQ(screen.frames.size(), shown + 1);
    const int read = camera->state()->read_calls - 2;
    NeedleDetector fresh(40.0, frozen_clock);
    EXPECT_EQ(screen.results.back(),
              fresh.process_frame(scene_frames()[read % scene_frames().size()]));

    // A screen torn down with a frame in flight waits for it.
    {
        RecordingScreen leaving(camera.get(), ModeSettings{});
        leaving.set_background_measurement(true);
        leaving.update_frame();
    }
}
