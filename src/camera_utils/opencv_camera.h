// The production camera: an OpenCV capture opened by device index.
#pragma once

#include <opencv2/videoio.hpp>

#include "camera_utils/camera.h"

class OpenCvCamera : public Camera {
  public:
    OpenCvCamera() = default;
    ~OpenCvCamera() override;

    bool open(int index) override;
    bool is_opened() const override;
    bool read(cv::Mat& frame) override;
    bool set(int prop_id, double value) override;
    void release() override;

    // The application's default source of cameras.
    static CameraFactory factory();

  private:
    cv::VideoCapture capture;
};
