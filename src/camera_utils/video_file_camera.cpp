#include "camera_utils/video_file_camera.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <opencv2/imgproc.hpp>

namespace {

// Frames rates outside this range are what containers report when they do
// not know; pacing at them would freeze or race the picture.
constexpr double MIN_PLAUSIBLE_FPS = 1.0;
constexpr double MAX_PLAUSIBLE_FPS = 240.0;

}  // namespace

VideoFileCamera::VideoFileCamera(std::string path, Clock clock)
    : path(std::move(path)), clock(clock ? std::move(clock) : Clock(steady_seconds)) {}

VideoFileCamera::~VideoFileCamera() { capture.release(); }

bool VideoFileCamera::open(int index) {
    release();
    // Checked first because OpenCV, given a missing file, tries to read it as
    // an image sequence and reports that on the console.
    std::error_code error;
    if (index != PLAYBACK_INDEX || !std::filesystem::is_regular_file(path, error)) return false;
    if (!capture.open(path)) return false;
    double reported = capture.get(cv::CAP_PROP_FPS);
    fps = (reported >= MIN_PLAUSIBLE_FPS && reported <= MAX_PLAUSIBLE_FPS) ? reported : DEFAULT_FPS;
    start_time = clock();
    position = -1;
    current.release();
    return true;
}

bool VideoFileCamera::is_opened() const { return capture.isOpened(); }

bool VideoFileCamera::read(cv::Mat& frame) {
    if (!capture.isOpened()) return false;
    // A tiny allowance so that a clock reading exactly on a frame boundary
    // does not fall back to the previous frame through rounding.
    auto due = static_cast<long long>(std::floor((clock() - start_time) * fps + 1e-6));
    if (due < 0) due = 0;
    if (position < 0 || due - position > static_cast<long long>(fps)) {
        if (!_decode_next()) return false;
        position = due;
    }
    while (position < due) {
        if (!_decode_next()) return false;
        ++position;
    }
    frame = _scaled(current);
    return true;
}

bool VideoFileCamera::set(int prop_id, double value) {
    if (!capture.isOpened()) return false;
    switch (prop_id) {
        case cv::CAP_PROP_FRAME_WIDTH:
            requested_width = std::max(0, static_cast<int>(value));
            return true;
        case cv::CAP_PROP_FRAME_HEIGHT:
            requested_height = std::max(0, static_cast<int>(value));
            return true;
        case cv::CAP_PROP_BUFFERSIZE:
            return true;
        default:
            return false;
    }
}

void VideoFileCamera::release() {
    capture.release();
    current.release();
    position = -1;
}

CameraFactory VideoFileCamera::factory(std::string path, Clock clock) {
    return
        [path = std::move(path), clock = std::move(clock)](int index) -> std::unique_ptr<Camera> {
            auto camera = std::make_unique<VideoFileCamera>(path, clock);
            camera->open(index);
            return camera;
        };
}

bool VideoFileCamera::_decode_next() {
    cv::Mat next;
    if (capture.read(next) && !next.empty()) {
        current = next;
        return true;
    }
    // End of the file: start again from the first frame. Some containers do
    // not seek, so reopening is the fallback; a file that still yields nothing
    // has no frames at all.
    if (!capture.set(cv::CAP_PROP_POS_FRAMES, 0) || !capture.read(next) || next.empty()) {
        if (!capture.open(path) || !capture.read(next) || next.empty()) return false;
    }
    current = next;
    return true;
}

cv::Mat VideoFileCamera::_scaled(const cv::Mat& frame) const {
    int width = requested_width;
    int height = requested_height;
    if (width == 0 && height == 0) return frame.clone();
    if (width == 0) width = static_cast<int>(std::lround(frame.cols * height / double(frame.rows)));
    if (height == 0)
        height = static_cast<int>(std::lround(frame.rows * width / double(frame.cols)));
    if (width == frame.cols && height == frame.rows) return frame.clone();
    cv::Mat scaled;
    cv::resize(frame, scaled, cv::Size(std::max(1, width), std::max(1, height)), 0, 0,
               cv::INTER_AREA);
    return scaled;
}
