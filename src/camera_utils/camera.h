// The seam between the application and a video source addressed by index.
// Screens read frames through `Camera` and obtain cameras from a
// `CameraFactory`, so that a real capture, a replayed video file or a
// scripted test source can stand behind the same code.
#pragma once

#include <functional>
#include <memory>

#include <opencv2/core/mat.hpp>

class Camera {
  public:
    virtual ~Camera();

    // Opens the source behind `index`; false when there is none. Opening again
    // replaces whatever was open before.
    virtual bool open(int index) = 0;
    virtual bool is_opened() const = 0;
    // Fills `frame` with the next picture; false when none could be delivered.
    virtual bool read(cv::Mat& frame) = 0;
    // Requests a capture property (cv::CAP_PROP_*); true when the source took it.
    // The source may still deliver something else than what was asked for.
    virtual bool set(int prop_id, double value) = 0;
    virtual void release() = 0;
};

// Yields the camera for an index with the open already attempted, the way
// constructing a capture on that index does: the result is never null, but it
// may not be open. Each kind of source supplies its own factory.
using CameraFactory = std::function<std::unique_ptr<Camera>(int index)>;

// Seconds on the monotonic clock: the default pace of the sources that deliver
// frames on a schedule of their own (video files, the simulated camera).
double steady_seconds();
