/*
 * Hands out scripted cameras by index from a table of states. The table and the request log sit in
 * one shared block that the callable from factory() also holds, so a later attach or detach still
 * affects its next requests, and it may outlive this object.
 */
#include "camera_utils/scripted_camera_factory.h"

ScriptedCameraFactory::ScriptedCameraFactory() : shared(std::make_shared<Shared>()) {}

std::shared_ptr<ScriptedCamera::State> ScriptedCameraFactory::attach(int index,
                                                                     std::vector<cv::Mat> frames) {
    auto state = std::make_shared<ScriptedCamera::State>();
    state->frames = std::move(frames);
    // Attaching to an index in use replaces its state; cameras already made keep the old one,
    // which open_handles() then no longer counts.
    shared->attached[index] = state;
    return state;
}

void ScriptedCameraFactory::detach(int index) { shared->attached.erase(index); }

std::shared_ptr<ScriptedCamera::State> ScriptedCameraFactory::state(int index) const {
    auto it = shared->attached.find(index);
    return it == shared->attached.end() ? nullptr : it->second;
}

CameraFactory ScriptedCameraFactory::factory() const {
    return [shared = shared](int index) -> std::unique_ptr<Camera> {
        shared->requested.push_back(index);
        auto it = shared->attached.find(index);
        std::shared_ptr<ScriptedCamera::State> state;
        if (it != shared->attached.end()) {
            state = it->second;
        } else {
            // An unattached index gets a private state that refuses to open, so the caller
            // receives a closed camera, not null.
            state = std::make_shared<ScriptedCamera::State>();
            state->opens = false;
        }
        auto camera = std::make_unique<ScriptedCamera>(state);
        camera->open(index);
        return camera;
    };
}

const std::vector<int>& ScriptedCameraFactory::requested_indices() const {
    return shared->requested;
}

int ScriptedCameraFactory::open_handles() const {
    int count = 0;
    for (const auto& [index, state] : shared->attached) count += state->open_handles;
    return count;
}

cv::Mat ScriptedCameraFactory::solid_frame(int width, int height, int gray) {
    return cv::Mat(height, width, CV_8UC3, cv::Scalar(gray, gray, gray));
}
