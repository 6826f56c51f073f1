// A scripted camera playing the default synthetic scene: both markers in
// view and a 40 mm needle standing upright. With the frozen clock
// the engine locks the markers at the sixth frame, so every count of ticks in
// the tests is exact.
#pragma once

#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "camera_utils/scripted_camera.h"
#include "detector/detection_result.h"

// Ticks until the engine has locked the markers and measured the needle.
inline constexpr int TICKS_TO_MEASURE = 8;
inline constexpr int TICKS_TO_LOCK = 6;

// Rendered once per test program; the camera plays them in a loop.
const std::vector<cv::Mat>& scene_frames();
// An opened camera playing `scene_frames()`.
std::unique_ptr<ScriptedCamera> open_scene_camera();
// What an engine of its own makes of the first TICKS_TO_MEASURE frames of the
// camera (frozen clock, 40 mm needle): the last result, and the last frame
// with that result drawn on it, metric texts off. Computed once.
struct ReferenceMeasurement {
    DetectionResult result;
    cv::Mat drawn_frame;
};
const ReferenceMeasurement& reference_measurement();

// The marker tracker's clock for tests: time stands still, so the markers
// lock on hits alone, never on a warm-up timeout.
double frozen_clock();
