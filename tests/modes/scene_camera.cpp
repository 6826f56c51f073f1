/*
 * Renders a few scene pictures once and feeds the same pixels to the scripted cameras and to the
 * reference run.
 */
#include "scene_camera.h"

#include "detector/detector_drawer.h"
#include "detector/needle_detector.h"
#include "synth/scene_renderer.h"

namespace {
constexpr int SCENE_FRAME_COUNT = 3;
}

const std::vector<cv::Mat>& scene_frames() {
    static const std::vector<cv::Mat> frames = [] {
        const SceneRenderer renderer{SceneParams{}};
        std::vector<cv::Mat> rendered;
        for (int i = 0; i < SCENE_FRAME_COUNT; ++i) rendered.push_back(renderer.render(i));
        return rendered;
    }();
    return frames;
}

std::unique_ptr<ScriptedCamera> open_scene_camera() {
    auto camera = std::make_unique<ScriptedCamera>(scene_frames());
    camera->open(0);
    return camera;
}

const ReferenceMeasurement& reference_measurement() {
    static const ReferenceMeasurement reference = [] {
        // One detector serves the whole loop, because the marker lock builds up over successive
        // frames.
        NeedleDetector detector(40.0, frozen_clock);
        ReferenceMeasurement measured;
        for (int i = 0; i < TICKS_TO_MEASURE; ++i) {
            // Drawing paints onto the frame, so a clone keeps the shared pictures unchanged. With
            // 3 pictures and 8 ticks, the last one used is 7 % 3 = 1.
            measured.drawn_frame = scene_frames()[i % scene_frames().size()].clone();
            measured.result = detector.process_frame(measured.drawn_frame);
            DetectorDrawer::draw_result(measured.drawn_frame, measured.result, false);
        }
        return measured;
    }();
    return reference;
}

double frozen_clock() { return 0.0; }
