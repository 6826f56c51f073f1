// A camera for tests that plays a given list of frames. Its script and its
// record of calls live in a shared `State`, so that a test can still steer the
// camera and inspect what was done to it after handing the camera itself over
// to the code under test (or after that code has destroyed it).
#pragma once

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "camera_utils/camera.h"

class ScriptedCamera : public Camera {
  public:
    struct State {
        // Script.
        std::vector<cv::Mat> frames;  // delivered in order; empty: opens but never delivers
        bool opens = true;            // whether open() succeeds
        bool loop = true;             // start again after the last frame; else reads fail
        bool delivering = true;       // false: every read fails from now on

        // Record of calls.
        std::vector<int> open_calls;  // the index of each open()
        int read_calls = 0;
        int frames_delivered = 0;
        std::vector<std::pair<int, double>> set_calls;
        int release_calls = 0;
        int open_handles = 0;  // cameras on this state that are open right now

        std::size_t next_frame = 0;  // shared playback position
    };

    // A camera that is not open yet; open() follows the script.
    explicit ScriptedCamera(std::shared_ptr<State> state);
    // A camera not open yet that plays `frames` once opened.
    explicit ScriptedCamera(std::vector<cv::Mat> frames = {});
    // Lets `ScriptedCamera camera({frame})` mean a list of frames: cv::Mat also
    // converts to a vector, which would otherwise make the call ambiguous.
    ScriptedCamera(std::initializer_list<cv::Mat> frames);
    ScriptedCamera(const ScriptedCamera&) = delete;
    ScriptedCamera& operator=(const ScriptedCamera&) = delete;
    ~ScriptedCamera() override;

    bool open(int index) override;
    bool is_opened() const override;
    // Delivers a copy, so that drawing onto it leaves the script untouched.
    bool read(cv::Mat& frame) override;
    bool set(int prop_id, double value) override;
    void release() override;

    const std::shared_ptr<State>& state() const { return shared; }
    void stop_delivering() { shared->delivering = false; }

  private:
    std::shared_ptr<State> shared;
    bool opened = false;
};
