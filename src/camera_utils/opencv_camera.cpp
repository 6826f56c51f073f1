/*
 * Forwards camera calls to one cv::VideoCapture, which this object owns and releases when
 * destroyed.
 */
#include "camera_utils/opencv_camera.h"

OpenCvCamera::~OpenCvCamera() { capture.release(); }

bool OpenCvCamera::open(int index) { return capture.open(index); }

bool OpenCvCamera::is_opened() const { return capture.isOpened(); }

bool OpenCvCamera::read(cv::Mat& frame) { return capture.read(frame) && !frame.empty(); }

bool OpenCvCamera::set(int prop_id, double value) { return capture.set(prop_id, value); }

void OpenCvCamera::release() { capture.release(); }

CameraFactory OpenCvCamera::factory() {
    return [](int index) -> std::unique_ptr<Camera> {
        auto camera = std::make_unique<OpenCvCamera>();
        // The result of open() is dropped: callers get a non-null camera and must ask is_opened().
        camera->open(index);
        return camera;
    };
}
