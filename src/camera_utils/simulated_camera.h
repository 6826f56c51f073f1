// A camera that needs no hardware: camera 0 shows a synthetic practice scene
// (the two markers, the silicone block and a needle) in which the needle
// follows a fixed script, so that every read-out of the application moves
// during a demonstration and the whole chain can be checked end to end.
//
// The script loops every LOOP_SECONDS: no needle at first, then a slow
// insertion, a hold, a tilt, a partial withdrawal, a second insertion leaning
// the other way, and a full withdrawal.
//
// Pacing follows the clock, as a live camera does: read() never blocks; it
// renders the frame due at the time elapsed since open() (FRAMES_PER_SECOND)
// and, when read again before the next frame is due, hands out a copy of the
// same picture without rendering anything.
//
// Frame size: 1280 x 720 unless the width or height is requested; the scene
// is then built at that size with everything scaled in proportion. Building a
// scene takes far longer than rendering frames of it (its noise is made in
// advance), so the cameras of one factory share the scenes they have built:
// the camera probe, the home preview and the mode camera each open their own
// camera, and only the first of them at a size pays for it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "camera_utils/camera.h"
#include "synth/needle_pose.h"
#include "synth/scene_params.h"
#include "synth/scene_renderer.h"
#include "synth/scene_truth.h"

class SimulatedCamera : public Camera {
  public:
    using Clock = std::function<double()>;  // monotonic, in seconds

    static constexpr int SIMULATED_INDEX = 0;
    static constexpr double FRAMES_PER_SECOND = 30.0;
    static constexpr int DEFAULT_WIDTH = 1280;
    static constexpr int DEFAULT_HEIGHT = 720;
    static constexpr double SHAFT_LENGTH_MM = 40.0;
    static constexpr double LOOP_SECONDS = 25.0;

    // How much rendering the frames has cost so far (wall time, not the
    // pacing clock).
    struct RenderCost {
        long long frames = 0;  // frames rendered, repeats not counted
        double total_ms = 0.0;
        double last_ms = 0.0;
        double mean_ms() const { return frames > 0 ? total_ms / static_cast<double>(frames) : 0.0; }
    };

    // The scenes most recently built, shared by the cameras that hold it.
    // Scenes are never changed once built, so sharing them is safe.
    struct SceneCache {
        static constexpr std::size_t CAPACITY = 2;  // the preview's size and the mode's

        // Throws std::invalid_argument for a size no scene can be drawn at.
        std::shared_ptr<const SceneRenderer> renderer_for(cv::Size size);

        std::vector<std::shared_ptr<const SceneRenderer>> renderers;  // most recent last
        int builds = 0;
    };

    // An empty clock means the system's monotonic clock; no cache, a cache of
    // this camera's own.
    explicit SimulatedCamera(Clock clock = {}, std::shared_ptr<SceneCache> scenes = {});
    ~SimulatedCamera() override;

    // Opens only index 0; the script starts from its beginning.
    bool open(int index) override;
    bool is_opened() const override;
    bool read(cv::Mat& frame) override;
    // Frame width and height are honoured each on its own (a size the scene
    // cannot be drawn at is refused and the previous one kept); the buffer
    // size is accepted and has nothing to do. Other properties are refused.
    bool set(int prop_id, double value) override;
    void release() override;

    // The size of the frames read from now on.
    cv::Size frame_size() const { return {width, height}; }
    // What the last delivered frame shows, or no value before the first one.
    const std::optional<SceneTruth>& last_truth() const { return truth; }
    const RenderCost& render_cost() const { return cost; }
    const std::shared_ptr<SceneCache>& scene_cache() const { return scenes; }

    // The needle's pose `seconds` after opening; the script repeats every
    // LOOP_SECONDS.
    static NeedlePose pose_at(double seconds);
    // The scene drawn for a frame size: the default scene scaled to fit,
    // centred across the frame and standing on its bottom edge.
    static SceneParams scene_for(cv::Size size);

    // Cameras open on index 0 and not open on any other index, sharing one
    // scene cache.
    static CameraFactory factory(Clock clock = {});

  private:
    Clock clock;
    std::shared_ptr<SceneCache> scenes;
    bool opened = false;
    double start_time = 0.0;
    int width = DEFAULT_WIDTH;
    int height = DEFAULT_HEIGHT;
    std::shared_ptr<const SceneRenderer> renderer;
    long long rendered_frame = -1;  // frame count since open() of `current`
    cv::Mat current;
    std::optional<SceneTruth> truth;
    RenderCost cost;
};

// The camera factory of the demonstration mode: the simulated scene on camera 0.
CameraFactory make_simulated_camera_factory();
