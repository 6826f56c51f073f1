// What one frame costs the engine before the markers lock, on every kind of
// picture a camera can deliver: sensor noise of several strengths, a black
// and a saturated frame, fine stripes and checks, a textured wall, and the
// practice scene itself, whole and with one code hidden. Each iteration
// hands one frame to a fresh engine, so that every frame is the first one
// after a start or a lost lock and runs the whole search for the codes: the
// costliest frame a screen can meet. Times are wall-clock (the engine may use
// a second core); the screens need each frame well within 40 ms on average
// and no single frame long enough to be seen as a freeze.
#include <array>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "detector/needle_detector.h"
#include "synth/camera_scene_renderer.h"

namespace {

enum class Picture {
    noise_10,
    noise_40,
    noise_full,
    black,
    white,
    stripes,
    checks,
    wall,
    scene,
    scene_one_code,
    webcam_scene,
};

constexpr std::array PICTURE_NAMES = {"noise_10", "noise_40",     "noise_full",  "black",
                                      "white",    "stripes",      "checks",      "wall",
                                      "scene",    "scene_1_code", "webcam_scene"};

// The practice scene through a camera: sharp at 4 px/mm, or as a cheap
// webcam shows it (2.5 px/mm, sensor noise, MJPEG).
cv::Mat scene_frame(cv::Size size, bool webcam, bool hide_right_code) {
    CameraSceneParams p;
    p.width = size.width;
    p.height = size.height;
    p.px_per_mm = size.width >= 1280 ? 4.0 : 3.0;
    if (webcam) {
        p.px_per_mm = size.width >= 1280 ? 3.0 : 2.5;
        p.noise_sigma = 7.0;
        p.jpeg_quality = 70;
    }
    p.needle = {20, 70, Lean::Right, true};
    const CameraSceneRenderer renderer(p);
    CameraSceneTruth truth;
    cv::Mat frame = renderer.render(0, &truth);
    if (hide_right_code) {
        // A hand or a fold of the card over the code: a plain patch.
        const cv::Rect r = truth.marker_r & cv::Rect(0, 0, frame.cols, frame.rows);
        frame(r).setTo(cv::Scalar(200, 200, 200));
    }
    return frame;
}

cv::Mat make_picture(Picture kind, cv::Size size) {
    cv::RNG rng(22);
    cv::Mat gray(size, CV_8UC1);
    switch (kind) {
        case Picture::noise_10:
        case Picture::noise_40: {
            const double sigma = kind == Picture::noise_10 ? 10 : 40;
            rng.fill(gray, cv::RNG::NORMAL, 128, sigma);
            break;
        }
        case Picture::noise_full:
            rng.fill(gray, cv::RNG::UNIFORM, 0, 256);
            break;
        case Picture::black:
            gray.setTo(0);
            break;
        case Picture::white:
            gray.setTo(255);
            break;
        case Picture::stripes:
            for (int r = 0; r < size.height; ++r) {
                for (int c = 0; c < size.width; ++c) gray.at<uchar>(r, c) = (c / 2) % 2 ? 230 : 20;
            }
            break;
        case Picture::checks:
            for (int r = 0; r < size.height; ++r) {
                for (int c = 0; c < size.width; ++c) {
                    gray.at<uchar>(r, c) = ((r / 3) + (c / 3)) % 2 ? 230 : 20;
                }
            }
            break;
        case Picture::wall: {
            // Plaster or fabric: noise blurred to grains of a few pixels,
            // stretched to the full range.
            rng.fill(gray, cv::RNG::UNIFORM, 0, 256);
            cv::GaussianBlur(gray, gray, cv::Size(0, 0), 1.5);
            cv::normalize(gray, gray, 0, 255, cv::NORM_MINMAX);
            break;
        }
        case Picture::scene:
            return scene_frame(size, false, false);
        case Picture::scene_one_code:
            return scene_frame(size, false, true);
        case Picture::webcam_scene:
            return scene_frame(size, true, false);
    }
    cv::Mat bgr;
    cv::cvtColor(gray, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

// Arguments: the picture, the frame's width (720 or 480 rows go with it) and
// the estimator (0 standard, 1 precise).
void BM_FirstFrame(benchmark::State& state) {
    const auto kind = static_cast<Picture>(state.range(0));
    const cv::Size size = state.range(1) == 1280 ? cv::Size(1280, 720) : cv::Size(640, 480);
    const Estimator estimator = state.range(2) ? Estimator::precise : Estimator::standard;
    const cv::Mat frame = make_picture(kind, size);
    double now = 0.0;
    for (auto _ : state) {
        NeedleDetector d(
            40.0, [&now] { return now; }, estimator);
        benchmark::DoNotOptimize(d.process_frame(frame));
    }
    state.SetLabel(std::string(PICTURE_NAMES[static_cast<std::size_t>(kind)]) + " " +
                   std::to_string(size.width) + "x" + std::to_string(size.height) + " " +
                   (state.range(2) ? "precise" : "standard"));
}

void first_frame_args(benchmark::internal::Benchmark* b) {
    for (int kind = 0; kind < static_cast<int>(PICTURE_NAMES.size()); ++kind) {
        for (const int width : {1280, 640}) {
            for (const int precise : {0, 1}) b->Args({kind, width, precise});
        }
    }
}

}  // namespace

BENCHMARK(BM_FirstFrame)
    ->Apply(first_frame_args)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.05);

BENCHMARK_MAIN();
