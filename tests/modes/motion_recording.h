// Side views of the needle moving along a motion script, rendered at a fixed
// frame rate for a scripted camera, and a clock that the test moves on by one
// frame per tick.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "detector/qr_pair_tracker.h"
#include "synth/motion_script.h"

struct MotionRecording {
    MotionScript script;
    std::vector<cv::Mat> frames;
    double fps = 10.0;
};

// Starts at the surface, upright.
MotionRecording render_motion(const std::string& script, double fps);

struct StepClock {
    std::shared_ptr<double> now = std::make_shared<double>(0.0);
    QRPairTracker::Clock clock() const {
        return [now = now] { return *now; };
    }
};
