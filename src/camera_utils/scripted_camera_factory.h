// A set of scripted cameras "attached" at chosen indices, for tests of code
// that discovers and opens cameras. `factory()` yields an opened
// `ScriptedCamera` for an attached index (unless its script refuses to open)
// and a camera that does not open for any other index. Every index asked for
// is recorded.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "camera_utils/scripted_camera.h"

class ScriptedCameraFactory {
  public:
    ScriptedCameraFactory();

    // Attaches a camera that plays `frames` (none: it opens but never
    // delivers). Every camera later made for `index` shares the returned state.
    std::shared_ptr<ScriptedCamera::State> attach(int index, std::vector<cv::Mat> frames);
    void detach(int index);
    // The state of the camera attached at `index`, or null.
    std::shared_ptr<ScriptedCamera::State> state(int index) const;

    // Stays usable after this object is gone: it shares the attachments.
    CameraFactory factory() const;

    // The indices asked of the factory, in order.
    const std::vector<int>& requested_indices() const;
    // Cameras open right now across all attached indices.
    int open_handles() const;

    // A small uniform frame, handy as a camera's only picture.
    static cv::Mat solid_frame(int width = 64, int height = 48, int gray = 128);

  private:
    struct Shared {
        std::map<int, std::shared_ptr<ScriptedCamera::State>> attached;
        std::vector<int> requested;
    };
    std::shared_ptr<Shared> shared;
};
