// The precise estimator run over rendered camera frames the way the accuracy
// tests judge it: the frames after the markers' lock, how many of them it
// trusted, and the trusted frames' errors against the renderer's truth.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "detector/fake_clock.h"
#include "detector/lens_calibration.h"
#include "detector/needle_detector.h"
#include "synth/camera_scene_renderer.h"

struct CameraFrames {
    std::vector<cv::Mat> images;
    std::vector<CameraSceneTruth> truths;
};

// Where a code's finder centres lie in the frame: 3.5 modules in from three
// of its corners on the printed card (the corner finder first, then the ones
// beside it along the card's rows and down its columns), through the camera
// and its lens.
inline std::array<cv::Point2d, 3> true_finders(const CameraSceneRenderer& renderer, int side,
                                               int modules) {
    const std::array<cv::Vec3d, 4> c = renderer.code_corners_mm()[static_cast<std::size_t>(side)];
    const double in = 3.5 / modules;
    const PinholeCamera camera = renderer.params().camera();
    return {camera.project(c[0] + (c[1] - c[0]) * in + (c[3] - c[0]) * in),
            camera.project(c[1] + (c[0] - c[1]) * in + (c[2] - c[1]) * in),
            camera.project(c[3] + (c[2] - c[3]) * in + (c[0] - c[3]) * in)};
}

// The hardest webcam of the appearance draws: 640 x 480 at 2.5 px/mm through
// a wide lens, looking down 12 degrees on silicone of opacity 0.3, a thin
// copper handle under noise 8 and JPEG 65, and a shaking camera. The caller
// places the needle and the cards.
inline void faint_translucent_webcam(CameraSceneParams& p) {
    p.width = 640;
    p.height = 480;
    p.px_per_mm = 2.5;
    p.focal_px = 600;
    p.handle_metal = HandleMetal::Copper;
    p.handle_width_mm = 1.0;
    p.silicone_opacity = 0.3;
    p.noise_sigma = 8;
    p.blur_sigma = 1.2;
    p.lighting_gradient = 0.3;
    p.shake_px = 2;
    p.yaw_deg = -8;
    p.pitch_deg = 12;
    p.roll_deg = 0.8;
    p.k1 = -0.15;
    p.jpeg_quality = 65;
}

inline CameraFrames render_camera(const CameraSceneParams& p, int count) {
    const CameraSceneRenderer renderer(p);
    CameraFrames frames;
    frames.truths.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        frames.images.push_back(renderer.render(i, &frames.truths[static_cast<std::size_t>(i)]));
    }
    return frames;
}

struct CameraRun {
    int frames = 0;    // after the markers' lock
    int reliable = 0;  // of those
    int wrong = 0;     // reliable, yet more than 3 mm off
    double worst_depth = 0, mean_depth = 0;
    double worst_angle = 0, mean_angle = 0;
    double lens_k = 0;        // the lens the codes showed
    bool calibrated = false;  // measured through a loaded calibration
};

// `count` frames at 30 fps, going round `frames` as a still camera would show
// them, so that the markers lock without rendering a frame per measurement.
inline CameraRun run_camera(const CameraFrames& frames, double shaft_mm, int count,
                            const std::vector<LensCalibration>& lens = {}) {
    FakeClock clock;
    NeedleDetector detector(shaft_mm, clock.fn(), Estimator::precise);
    detector.set_lens_calibrations(lens);
    CameraRun run;
    for (int i = 0; i < count; ++i) {
        clock.now = i / 30.0;
        const std::size_t k = static_cast<std::size_t>(i) % frames.images.size();
        const DetectionResult r = detector.process_frame(frames.images[k]);
        if (!r.qr_detected) continue;
        ++run.frames;
        if (!r.reliable.value_or(false) || !r.raw_insertion_mm || !r.raw_angle) continue;
        ++run.reliable;
        const double depth = std::abs(*r.raw_insertion_mm - frames.truths[k].needle.depth_mm);
        const double angle = std::abs(*r.raw_angle - frames.truths[k].needle.angle_deg);
        run.wrong += depth > 3.0;
        run.worst_depth = std::max(run.worst_depth, depth);
        run.worst_angle = std::max(run.worst_angle, angle);
        run.mean_depth += depth;
        run.mean_angle += angle;
    }
    if (run.reliable > 0) {
        run.mean_depth /= run.reliable;
        run.mean_angle /= run.reliable;
    }
    run.lens_k = detector.estimated_lens_k();
    run.calibrated = detector.lens_calibrated();
    return run;
}

// Every one of `count` frames rendered anew.
inline CameraRun run_camera(const CameraSceneParams& p, int count) {
    return run_camera(render_camera(p, count), p.shaft_length_mm, count);
}
