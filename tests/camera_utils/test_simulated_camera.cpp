#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "camera_utils/simulated_camera.h"
#include "detector/needle_detector.h"

namespace {

constexpr double FRAME = 1.0 / SimulatedCamera::FRAMES_PER_SECOND;

bool same_picture(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

class SimulatedCameraTest : public ::testing::Test {
  protected:
    SimulatedCamera::Clock fake_clock() {
        return [this] { return now; };
    }

    double now = 50.0;
};

}  // namespace

TEST_F(SimulatedCameraTest, OpensOnlyOnIndexZeroAndDeliversUntilReleased) {
    const CameraFactory factory = SimulatedCamera::factory(fake_clock());
    for (int index = 1; index < 10; ++index) {
        auto camera = factory(index);
        ASSERT_NE(camera, nullptr);
        EXPECT_FALSE(camera->is_opened()) << index;
        cv::Mat frame;
        EXPECT_FALSE(camera->read(frame)) << index;
        EXPECT_FALSE(camera->set(cv::CAP_PROP_FRAME_WIDTH, 640)) << index;
    }
    EXPECT_FALSE(make_simulated_camera_factory()(1)->is_opened());

    auto camera = factory(0);
    ASSERT_TRUE(camera->is_opened());
    cv::Mat frame;
    ASSERT_TRUE(camera->read(frame));
    EXPECT_EQ(frame.size(), cv::Size(1280, 720));
    EXPECT_EQ(frame.type(), CV_8UC3);

    camera->release();
    EXPECT_FALSE(camera->is_opened());
    EXPECT_FALSE(camera->read(frame));
    // Opening another index replaces the open camera with nothing.
    ASSERT_TRUE(camera->open(0));
    EXPECT_FALSE(camera->open(3));
    EXPECT_FALSE(camera->is_opened());
    ASSERT_TRUE(camera->open(0));
    EXPECT_TRUE(camera->read(frame));
}

TEST_F(SimulatedCameraTest, FrameSizeFollowsRequestsAndRefusesWhatTheSceneCannotTake) {
    SimulatedCamera camera(fake_clock());
    ASSERT_TRUE(camera.open(0));
    EXPECT_TRUE(camera.set(cv::CAP_PROP_BUFFERSIZE, 1));

    for (const cv::Size size : {cv::Size(640, 360), cv::Size(320, 240), cv::Size(800, 600)}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(camera.set(cv::CAP_PROP_FRAME_WIDTH, size.width));
        ASSERT_TRUE(camera.set(cv::CAP_PROP_FRAME_HEIGHT, size.height));
        now += FRAME;
        cv::Mat frame;
        ASSERT_TRUE(camera.read(frame));
        EXPECT_EQ(frame.size(), size);
        // The scene is scaled, not cropped: the insertion point sits mid-frame
        // and both markers lie inside the frame above the surface.
        const SceneTruth& truth = *camera.last_truth();
        EXPECT_NEAR(truth.insert.x, size.width / 2.0, 1.0);
        const cv::Rect inside(0, 0, size.width, truth.surface_y);
        EXPECT_EQ(truth.marker_l & inside, truth.marker_l);
        EXPECT_EQ(truth.marker_r & inside, truth.marker_r);
        EXPECT_NEAR(truth.px_per_mm, 5.0 * std::min(size.width / 1280.0, size.height / 720.0),
                    1e-9);
    }

    struct Refused {
        int prop;
        double value;
    };
    const Refused refused[] = {
        {cv::CAP_PROP_FRAME_WIDTH, 0},
        {cv::CAP_PROP_FRAME_WIDTH, -640},
        {cv::CAP_PROP_FRAME_WIDTH, std::numeric_limits<double>::quiet_NaN()},
        {cv::CAP_PROP_FRAME_WIDTH, 100},  // too narrow for the scene
        {cv::CAP_PROP_FRAME_HEIGHT, 60},
        {cv::CAP_PROP_FRAME_HEIGHT, 1e12},
        {cv::CAP_PROP_FPS, 30},
        {cv::CAP_PROP_EXPOSURE, -4},
    };
    for (const Refused& r : refused) {
        EXPECT_FALSE(camera.set(r.prop, r.value)) << r.prop << " " << r.value;
        EXPECT_EQ(camera.frame_size(), cv::Size(800, 600)) << r.prop << " " << r.value;
    }
}

TEST_F(SimulatedCameraTest, FramesFollowTheClockAndRepeatWhenReadFast) {
    SimulatedCamera camera(fake_clock());
    EXPECT_FALSE(camera.set(cv::CAP_PROP_FRAME_WIDTH, 640));  // not open yet
    ASSERT_TRUE(camera.open(0));
    ASSERT_TRUE(camera.set(cv::CAP_PROP_FRAME_WIDTH, 640));
    ASSERT_TRUE(camera.set(cv::CAP_PROP_FRAME_HEIGHT, 360));
    const double start = now;

    cv::Mat first, again;
    ASSERT_TRUE(camera.read(first));
    EXPECT_EQ(camera.last_truth()->frame_index, 0);
    EXPECT_FALSE(camera.last_truth()->needle.present);  // the script starts without a needle
    // What the reader draws on its copy does not come back with the repeat.
    const cv::Mat untouched = first.clone();
    cv::rectangle(first, cv::Rect(10, 10, 100, 100), cv::Scalar(0, 0, 255), cv::FILLED);
    now = start + 0.6 * FRAME;
    ASSERT_TRUE(camera.read(again));
    EXPECT_TRUE(same_picture(again, untouched));
    EXPECT_EQ(camera.render_cost().frames, 1);

    // Exactly on the next frame's time, a new picture is rendered, and what
    // the reader still holds of the last one stays as it was.
    const cv::Mat held = again;
    now = start + FRAME;
    ASSERT_TRUE(camera.read(again));
    EXPECT_FALSE(same_picture(again, untouched));
    EXPECT_TRUE(same_picture(held, untouched));
    EXPECT_EQ(camera.last_truth()->frame_index, 1);
    EXPECT_EQ(camera.render_cost().frames, 2);
    EXPECT_GT(camera.render_cost().mean_ms(), 0.0);

    // A slow reader gets the frame due now, showing the script's pose of now.
    const int loop_frames = static_cast<int>(std::lround(SimulatedCamera::LOOP_SECONDS / FRAME));
    for (const int n : {105, 277, 510, 660, loop_frames + 120}) {
        SCOPED_TRACE(n);
        now = start + (n + 0.5) * FRAME;
        ASSERT_TRUE(camera.read(again));
        EXPECT_EQ(camera.last_truth()->frame_index, n % loop_frames);
        const NeedlePose expected = SimulatedCamera::pose_at(n * FRAME);
        const NeedlePose& shown = camera.last_truth()->needle;
        EXPECT_EQ(shown.present, expected.present);
        EXPECT_NEAR(shown.depth_mm, expected.depth_mm, 1e-6);
        EXPECT_NEAR(shown.angle_deg, expected.angle_deg, 1e-6);
        EXPECT_EQ(shown.lean, expected.lean);
    }
    EXPECT_EQ(camera.render_cost().frames, 7);

    // Reopening starts the script again.
    ASSERT_TRUE(camera.open(0));
    ASSERT_TRUE(camera.read(again));
    EXPECT_EQ(camera.last_truth()->frame_index, 0);
    EXPECT_TRUE(same_picture(again, untouched));
}

TEST(SimulatedCameraScript, LoopsThroughEveryMovementAndEveryPoseCanBeDrawn) {
    const int frames = static_cast<int>(std::lround(SimulatedCamera::LOOP_SECONDS / FRAME));
    std::vector<NeedlePose> poses;
    for (int i = 0; i < frames; ++i) poses.push_back(SimulatedCamera::pose_at(i * FRAME));

    double min_depth = 1e9, max_depth = -1e9, min_angle = 1e9;
    int absent = 0;
    std::set<Lean> leans;
    for (int i = 0; i < frames; ++i) {
        const NeedlePose& p = poses[i];
        if (!p.present) {
            ++absent;
            continue;
        }
        min_depth = std::min(min_depth, p.depth_mm);
        max_depth = std::max(max_depth, p.depth_mm);
        min_angle = std::min(min_angle, p.angle_deg);
        leans.insert(p.lean);
        const NeedlePose& q = poses[(i + 1) % frames];
        if (!q.present) continue;
        // Moves as a hand does, never jumping; the lean flips only upright,
        // where it cannot be seen.
        EXPECT_LT(std::abs(q.depth_mm - p.depth_mm), 0.6) << i;
        EXPECT_LT(std::abs(q.angle_deg - p.angle_deg), 1.0) << i;
        if (q.lean != p.lean) {
            EXPECT_NEAR(q.angle_deg, 90.0, 1e-9) << i;
            EXPECT_NEAR(p.angle_deg, 90.0, 0.5) << i;
        }
    }
    EXPECT_LE(min_depth, 3.0);
    EXPECT_GE(max_depth, 25.0);
    EXPECT_LE(min_angle, 65.0);
    EXPECT_EQ(leans.size(), 2u);
    EXPECT_GE(absent * FRAME, 1.0);
    EXPECT_LE(absent * FRAME, 4.0);

    for (const double t : {0.0, 3.3, 9.0, 17.7, 23.9}) {
        const NeedlePose a = SimulatedCamera::pose_at(t);
        const NeedlePose b = SimulatedCamera::pose_at(t + 3 * SimulatedCamera::LOOP_SECONDS);
        EXPECT_NEAR(a.depth_mm, b.depth_mm, 1e-9) << t;
        EXPECT_NEAR(a.angle_deg, b.angle_deg, 1e-9) << t;
        EXPECT_EQ(a.present, b.present) << t;
    }

    // In every scene, including those of frames larger than the engine's
    // reach, each pose keeps the needle in view and below the markers' tops.
    for (const cv::Size size : {cv::Size(1280, 720), cv::Size(640, 360), cv::Size(320, 240),
                                cv::Size(1920, 1080), cv::Size(2560, 1440), cv::Size(1280, 200)}) {
        const SceneParams scene = SimulatedCamera::scene_for(size);
        ASSERT_FALSE(validate_scene_params(scene)) << size << ": " << *validate_scene_params(scene);
        for (int i = 0; i < frames; i += 5) {
            const auto error = validate_needle_pose(scene, poses[i]);
            ASSERT_FALSE(error) << size << " at " << i * FRAME << " s: " << *error;
        }
    }
}

TEST_F(SimulatedCameraTest, CamerasOfOneFactoryShareTheScenesTheyBuilt) {
    const CameraFactory factory = SimulatedCamera::factory(fake_clock());
    auto probe = factory(0);
    cv::Mat probed, shown;
    ASSERT_TRUE(probe->read(probed));
    probe->release();

    auto preview = factory(0);
    ASSERT_TRUE(preview->set(cv::CAP_PROP_FRAME_WIDTH, 640));
    ASSERT_TRUE(preview->set(cv::CAP_PROP_FRAME_HEIGHT, 360));
    ASSERT_TRUE(preview->read(shown));

    auto mode = factory(0);
    ASSERT_TRUE(mode->read(shown));
    // The same scene at the same script time gives the same picture.
    EXPECT_TRUE(same_picture(shown, probed));

    const auto& scenes = dynamic_cast<SimulatedCamera&>(*mode).scene_cache();
    EXPECT_EQ(scenes, dynamic_cast<SimulatedCamera&>(*preview).scene_cache());
    EXPECT_EQ(scenes->builds, 2);
    EXPECT_LE(scenes->renderers.size(), SimulatedCamera::SceneCache::CAPACITY);

    // Separate factories keep separate caches.
    auto other = SimulatedCamera::factory(fake_clock())(0);
    EXPECT_NE(dynamic_cast<SimulatedCamera&>(*other).scene_cache(), scenes);
}

// The whole chain as the application runs it: frames at the camera's pace into
// the measurement engine, both on the same clock.
TEST_F(SimulatedCameraTest, MeasurementEngineLocksTheMarkersAndFollowsTheInsertion) {
    SimulatedCamera camera(fake_clock());
    NeedleDetector detector(SimulatedCamera::SHAFT_LENGTH_MM, fake_clock());
    ASSERT_TRUE(camera.open(0));
    ASSERT_TRUE(camera.set(cv::CAP_PROP_FRAME_WIDTH, 1280));
    ASSERT_TRUE(camera.set(cv::CAP_PROP_FRAME_HEIGHT, 720));
    const double start = now;

    // From the end of the needle-free opening through most of the slow
    // insertion: the engine's cost per frame keeps this short.
    const int first = 48, last = 156;  // frames, at 1.6 s and 5.2 s
    int locked = 0, bare_frames = 0, false_needles = 0, needle_frames = 0, found = 0;
    std::optional<double> first_depth, last_depth;
    cv::Mat frame;
    for (int n = first; n < last; ++n) {
        const double t = (n + 0.5) * FRAME;
        now = start + t;
        ASSERT_TRUE(camera.read(frame));
        const DetectionResult result = detector.process_frame(frame);
        const SceneTruth& truth = *camera.last_truth();
        locked += result.qr_detected;
        if (!result.qr_detected) continue;
        if (!truth.needle.present) {
            ++bare_frames;
            false_needles += result.has_needle();
            continue;
        }
        ++needle_frames;
        if (!result.has_needle()) continue;
        ++found;
        EXPECT_NEAR(*result.raw_angle, 90.0, 3.0) << t;
        if (!first_depth) first_depth = *result.raw_insertion_mm;
        last_depth = *result.raw_insertion_mm;
    }
    // The markers lock within the warm-up's first hits and stay locked.
    EXPECT_GE(locked, last - first - 8);
    EXPECT_GE(bare_frames, 3);
    EXPECT_EQ(false_needles, 0);
    EXPECT_GE(needle_frames, 90);
    EXPECT_GE(found, needle_frames * 9 / 10);
    // The read-out follows the needle deeper (smoothed, so it lags the truth).
    ASSERT_TRUE(first_depth && last_depth);
    EXPECT_LT(*first_depth, 3.0);
    EXPECT_GT(*last_depth - *first_depth, 4.0);
}
