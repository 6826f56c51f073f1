#include "camera_utils/simulated_camera.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include <opencv2/videoio.hpp>

namespace {

// One pose of the script. Between two keys depth and angle ease from one to
// the next; the lean and the needle's presence are those of the earlier key,
// so a change of lean is written as two keys at the same time, made where the
// needle stands upright and the change cannot be seen.
struct Key {
    double seconds;
    double depth_mm;
    double angle_deg;
    Lean lean;
    bool present;
};

constexpr std::array<Key, 14> SCRIPT = {{
    {0.0, 2.0, 90.0, Lean::Right, false},   // markers alone while the tracker warms up
    {2.0, 2.0, 90.0, Lean::Right, true},    // the needle touches the surface
    {6.0, 20.0, 90.0, Lean::Right, true},   // slow insertion
    {8.0, 20.0, 90.0, Lean::Right, true},   // hold
    {10.0, 20.0, 60.0, Lean::Right, true},  // tilt
    {11.5, 20.0, 60.0, Lean::Right, true},  // hold
    {14.0, 8.0, 60.0, Lean::Right, true},   // partial withdrawal
    {15.5, 8.0, 90.0, Lean::Right, true},   // upright again
    {15.5, 8.0, 90.0, Lean::Left, true},
    {19.0, 30.0, 70.0, Lean::Left, true},  // deeper, leaning the other way
    {21.0, 30.0, 70.0, Lean::Left, true},  // hold
    {24.0, 2.0, 90.0, Lean::Left, true},   // withdrawal
    {24.0, 2.0, 90.0, Lean::Right, false},
    {SimulatedCamera::LOOP_SECONDS, 2.0, 90.0, Lean::Right, false},
}};

static_assert(SCRIPT.front().seconds == 0.0 &&
              SCRIPT.back().seconds == SimulatedCamera::LOOP_SECONDS);

// Hands start and stop gently rather than jerk from one speed to another.
double ease(double f) { return f * f * (3.0 - 2.0 * f); }

// In the 1280 x 720 scene the surface lies this far above the frame's bottom.
constexpr double BLOCK_BELOW_SURFACE_PX = 120.0;
// The markers stand above the surface by as much as the tallest needle, but
// no further than the engine's surface search reaches (480 pixels). Beyond
// this scale the needle would overtop them, so larger frames show the scene
// smaller instead, as a camera standing further back would.
constexpr double MAX_SCALE = 1.4;

}  // namespace

SimulatedCamera::SimulatedCamera(Clock clock, std::shared_ptr<SceneCache> scenes)
    : clock(clock ? std::move(clock) : Clock(steady_seconds)),
      scenes(scenes ? std::move(scenes) : std::make_shared<SceneCache>()) {}

SimulatedCamera::~SimulatedCamera() = default;

bool SimulatedCamera::open(int index) {
    release();
    if (index != SIMULATED_INDEX) return false;
    opened = true;
    start_time = clock();
    return true;
}

bool SimulatedCamera::is_opened() const { return opened; }

bool SimulatedCamera::read(cv::Mat& frame) {
    if (!opened) return false;
    // A tiny allowance so that a clock reading exactly on a frame boundary
    // does not fall back to the previous frame through rounding.
    auto due =
        static_cast<long long>(std::floor((clock() - start_time) * FRAMES_PER_SECOND + 1e-6));
    if (due < 0) due = 0;
    if (!renderer || renderer->params().width != width || renderer->params().height != height) {
        renderer = scenes->renderer_for({width, height});
    }
    if (due != rendered_frame || current.cols != width || current.rows != height) {
        const double seconds = static_cast<double>(due) / FRAMES_PER_SECOND;
        const auto loop_frames = static_cast<long long>(LOOP_SECONDS * FRAMES_PER_SECOND);
        const auto began = std::chrono::steady_clock::now();
        SceneTruth frame_truth;
        renderer->render_into(current, static_cast<int>(due % loop_frames), pose_at(seconds),
                              &frame_truth);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                .count();
        ++cost.frames;
        cost.total_ms += ms;
        cost.last_ms = ms;
        truth = frame_truth;
        rendered_frame = due;
    }
    // A fresh buffer every time: the reader draws its overlay onto what it
    // gets (a repeat must not show it), and may still hold the picture of an
    // earlier read in a header sharing `frame`'s buffer.
    frame = current.clone();
    return true;
}

bool SimulatedCamera::set(int prop_id, double value) {
    if (!opened) return false;
    if (prop_id == cv::CAP_PROP_BUFFERSIZE) return true;
    if (prop_id != cv::CAP_PROP_FRAME_WIDTH && prop_id != cv::CAP_PROP_FRAME_HEIGHT) return false;
    if (!std::isfinite(value) || value < 1.0 || value > 1e6) return false;
    cv::Size wanted(width, height);
    (prop_id == cv::CAP_PROP_FRAME_WIDTH ? wanted.width : wanted.height) =
        static_cast<int>(std::lround(value));
    if (validate_scene_params(scene_for(wanted))) return false;
    width = wanted.width;
    height = wanted.height;
    return true;
}

void SimulatedCamera::release() {
    // The scene stays: a camera reopened at the same size uses it again.
    opened = false;
    rendered_frame = -1;
    current.release();
    truth.reset();
}

NeedlePose SimulatedCamera::pose_at(double seconds) {
    double t = std::fmod(seconds, LOOP_SECONDS);
    if (t < 0) t += LOOP_SECONDS;
    const auto after = std::upper_bound(SCRIPT.begin(), SCRIPT.end(), t,
                                        [](double s, const Key& key) { return s < key.seconds; });
    const Key& from = *(after - 1);
    const Key& to = after == SCRIPT.end() ? from : *after;
    const double span = to.seconds - from.seconds;
    const double f = span > 0 ? ease(std::clamp((t - from.seconds) / span, 0.0, 1.0)) : 0.0;
    NeedlePose pose;
    pose.depth_mm = from.depth_mm + (to.depth_mm - from.depth_mm) * f;
    pose.angle_deg = from.angle_deg + (to.angle_deg - from.angle_deg) * f;
    pose.lean = from.lean;
    pose.present = from.present;
    return pose;
}

SceneParams SimulatedCamera::scene_for(cv::Size size) {
    SceneParams params;
    const double scale = std::min(
        {size.width / double(params.width), size.height / double(params.height), MAX_SCALE});
    params.px_per_mm *= scale;
    params.width = size.width;
    params.height = size.height;
    params.insert_x = size.width / 2;
    params.surface_y = size.height - static_cast<int>(std::lround(BLOCK_BELOW_SURFACE_PX * scale));
    params.shaft_length_mm = SHAFT_LENGTH_MM;
    params.needle = pose_at(0.0);
    return params;
}

CameraFactory SimulatedCamera::factory(Clock clock) {
    auto scenes = std::make_shared<SceneCache>();
    return [clock = std::move(clock), scenes](int index) -> std::unique_ptr<Camera> {
        auto camera = std::make_unique<SimulatedCamera>(clock, scenes);
        camera->open(index);
        return camera;
    };
}

std::shared_ptr<const SceneRenderer> SimulatedCamera::SceneCache::renderer_for(cv::Size size) {
    const auto found = std::find_if(renderers.begin(), renderers.end(), [size](const auto& r) {
        return r->params().width == size.width && r->params().height == size.height;
    });
    std::shared_ptr<const SceneRenderer> renderer;
    if (found != renderers.end()) {
        renderer = *found;
        renderers.erase(found);
    } else {
        // set() admits only sizes whose scene is valid, so this does not throw.
        renderer = std::make_shared<const SceneRenderer>(scene_for(size));
        ++builds;
        if (renderers.size() >= CAPACITY) renderers.erase(renderers.begin());
    }
    renderers.push_back(renderer);
    return renderer;
}

CameraFactory make_simulated_camera_factory() { return SimulatedCamera::factory(); }
