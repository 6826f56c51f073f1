// The common frame of the mode screens: the camera the screen reads (opened
// and released by the main window), the settings of its setup dialog, the
// screen's own measurement engine and the 33 ms frame timer. Each tick reads
// one frame, measures it, draws the overlay onto it and hands frame and result
// to the screen's widgets.
//
// Construction runs in two phases because a C++ constructor cannot reach the
// derived screen's overrides: this constructor sets the shared fields and
// wires the timer; the most derived screen's constructor then sets its own
// fields and calls `init()`, which runs that screen's `setup_ui` and then its
// `connect_signals`. Only concrete screens call `init()`, as the last step of
// their constructor; a class meant to be derived from never does.
#pragma once

#include <optional>

#include <opencv2/core/mat.hpp>

#include "camera_utils/camera.h"
#include "detector/detection_result.h"
#include "detector/needle_detector.h"
#include "detector/qr_pair_tracker.h"
#include "modes/mode_screen.h"
#include "modes/mode_settings.h"

class QTimer;

class BaseModeWidget : public ModeScreen {
    Q_OBJECT

  public:
    static constexpr int FRAME_INTERVAL_MS = 33;

    // `camera` may be null or closed: the frame step then does nothing. The
    // clock is the engine's marker tracker clock.
    BaseModeWidget(Camera* camera, const ModeSettings& settings, QWidget* parent = nullptr,
                   QRPairTracker::Clock detector_clock = QRPairTracker::monotonic_seconds);

    // The engine forgets its smoothing and marker lock, then the frames flow.
    void start() override;
    // Only stops the timer; the camera belongs to the main window.
    void stop() override;

    Camera* camera() const { return camera_; }
    const ModeSettings& settings() const { return settings_; }
    NeedleDetector& detector() { return detector_; }
    QTimer* camera_timer() const { return camera_timer_; }

  public slots:
    // One tick of the frame loop: read, measure, draw, hand on.
    virtual void update_frame();

  protected:
    void init();
    virtual void setup_ui() {}
    virtual void connect_signals() {}
    // The result is passed as an optional because that is what the display
    // widgets take, so the hand-off copies nothing.
    virtual void on_frame_processed(const cv::Mat& frame,
                                    const std::optional<DetectionResult>& result);

    bool _camera_is_open() const;
    // Reads the next picture into the screen's frame buffer, measures it and
    // draws the overlay (without the metric texts) onto it. No value when the
    // camera delivered nothing; the buffer then holds no usable picture.
    // Only for an open camera (`_camera_is_open`).
    std::optional<DetectionResult> _read_and_measure();
    // The picture of the last `_read_and_measure`. The buffer is reused from
    // tick to tick, so anyone keeping the picture must copy it.
    const cv::Mat& _frame() const { return frame_; }

  private:
    Camera* camera_;
    ModeSettings settings_;
    NeedleDetector detector_;
    QTimer* camera_timer_;
    cv::Mat frame_;
    bool initialised_ = false;
};
