// A recorded video played back as camera 0, for demonstrations and for
// checking the measurement on recordings. The file repeats without end.
//
// Pacing: the picture follows the clock, not the number of reads. read()
// never blocks (the frame loop runs on the GUI thread); it delivers the frame
// that is due at the time elapsed since open(), at the file's own frame rate
// (30 fps when the file gives none). Reading faster than that repeats the
// current picture; reading slower skips frames, as a live camera with a
// one-frame buffer does. After a long gap (more than a second's worth of
// frames behind) playback simply continues with the next frame instead of
// decoding everything that was missed.
#pragma once

#include <functional>
#include <string>

#include <opencv2/videoio.hpp>

#include "camera_utils/camera.h"

class VideoFileCamera : public Camera {
  public:
    using Clock = std::function<double()>;  // monotonic, in seconds

    static constexpr double DEFAULT_FPS = 30.0;
    static constexpr int PLAYBACK_INDEX = 0;

    // An empty clock means the system's monotonic clock.
    explicit VideoFileCamera(std::string path, Clock clock = {});
    ~VideoFileCamera() override;

    // Opens the file, and only for index 0.
    bool open(int index) override;
    bool is_opened() const override;
    bool read(cv::Mat& frame) override;
    // Frame width and height are honoured by scaling each delivered frame (one
    // of them alone keeps the file's aspect ratio); the buffer size is
    // accepted and has nothing to do. Other properties are refused.
    bool set(int prop_id, double value) override;
    void release() override;

    double frames_per_second() const { return fps; }

    // Cameras for `path`: open on index 0, not open on any other index.
    static CameraFactory factory(std::string path, Clock clock = {});

  private:
    bool _decode_next();
    cv::Mat _scaled(const cv::Mat& frame) const;

    std::string path;
    Clock clock;
    cv::VideoCapture capture;
    double fps = DEFAULT_FPS;
    double start_time = 0.0;
    long long position = -1;  // playback count of the frame in `current`
    cv::Mat current;
    int requested_width = 0;
    int requested_height = 0;
};
