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
#include "detector/frame_pipeline.h"
#include "detector/needle_detector.h"
#include "detector/qr_pair_tracker.h"
#include "modes/mode_screen.h"
#include "modes/mode_settings.h"

class CameraWidget;
class HeaderBar;
class QHBoxLayout;
class QTimer;
class QVBoxLayout;
class StatusBar;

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
    // Stops the timer and drops the frame being measured, so no work goes on
    // in the background; the camera belongs to the main window.
    void stop() override;

    // On: each frame is shown one tick later, while the next frame's QR step
    // runs on the second core beside its measurement; every frame is still
    // shown with its own result. The application's screens turn this on
    // where a second core exists; off (the default), each tick shows the
    // frame it read.
    void set_frame_overlap(bool on);
    bool frame_overlap() const { return frame_overlap_; }

    // Rebuilds the engine around `estimator` (same shaft length and clock)
    // and shows it in the status bar. Meant for before `start`: a running
    // screen drops the frame in flight and searches the markers afresh.
    // The engine keeps its estimator for its whole life, hence the rebuild.
    void set_estimator(Estimator estimator);
    Estimator estimator() const { return detector_.estimator(); }

    // The engine measures through the calibration of its frames' size (with
    // the precise estimator); the status bar says when there is none.
    void set_lens_calibrations(std::vector<LensCalibration> calibrations) override;

    // The parts of the shared frame (`_build_frame`); null until it is built.
    HeaderBar* header() const { return header_; }
    CameraWidget* camera_widget() const { return camera_widget_; }
    StatusBar* status_bar() const { return status_bar_; }

    Camera* camera() const { return camera_; }
    const ModeSettings& settings() const { return settings_; }
    NeedleDetector& detector() { return detector_; }
    QTimer* camera_timer() const { return camera_timer_; }

  public slots:
    // One tick of the frame loop: read, measure, draw, hand on.
    virtual void update_frame();

  protected:
    // The layout every screen shares: the picture beside a column of panels.
    static constexpr int CONTENT_MARGIN = 10;
    static constexpr int CONTENT_SPACING = 10;
    static constexpr int PICTURE_STRETCH = 4;
    static constexpr int SIDE_PANEL_STRETCH = 1;
    static constexpr int SIDE_PANEL_SPACING = 10;

    void init();
    // Builds the frame all screens share: the header bar with `title` on
    // top, the picture beside a column of panels, the status bar at the
    // bottom. A screen's `setup_ui` calls it first, then fills the column
    // (`side_panel`) and may add controls right of the status bar
    // (`bottom_row`).
    void _build_frame(const QString& title);
    QVBoxLayout* side_panel() const { return side_panel_; }
    QHBoxLayout* bottom_row() const { return bottom_row_; }
    virtual void setup_ui() {}
    virtual void connect_signals() {}
    // The result is passed as an optional because that is what the display
    // widgets take, so the hand-off copies nothing.
    virtual void on_frame_processed(const cv::Mat& frame,
                                    const std::optional<DetectionResult>& result);

    bool _camera_is_open() const;
    // Reads the next picture, measures it and draws the overlay (without the
    // metric texts) onto it. With frame overlap the picture measured and
    // returned is the one read at the tick before. No value when there is
    // no picture to show. Only for an open camera (`_camera_is_open`).
    std::optional<DetectionResult> _read_and_measure();
    // Forgets the marker lock and smoothing, and the frame being measured,
    // which was read under the old lock.
    void _restart_measurement();
    void _show_estimator();
    // Whether the precise estimator has a calibration for frames of `size`
    // (before the first frame: any calibration); no value for the standard one.
    void _show_lens_state(std::optional<cv::Size> size);
    // Called once the screen is built and after every `set_estimator`, so that
    // a screen can show what only one estimator measures.
    virtual void _estimator_changed() {}
    // Now, on the clock the engine measures with.
    double _now() const { return detector_clock_(); }
    // Drops the frame being measured unshown (the picture stops flowing).
    void _drop_frame_in_flight() { pipeline_.discard(); }
    // The picture of the last `_read_and_measure`. The buffer is reused from
    // tick to tick, so anyone keeping the picture must copy it.
    const cv::Mat& _frame() const { return frame_; }

  private:
    Camera* camera_;
    ModeSettings settings_;
    QRPairTracker::Clock detector_clock_;
    HeaderBar* header_ = nullptr;
    CameraWidget* camera_widget_ = nullptr;
    QVBoxLayout* side_panel_ = nullptr;
    QHBoxLayout* bottom_row_ = nullptr;
    StatusBar* status_bar_ = nullptr;
    std::vector<LensCalibration> lens_calibrations_;
    std::optional<cv::Size> lens_shown_for_;
    NeedleDetector detector_;
    FramePipeline pipeline_{detector_};
    bool frame_overlap_ = false;
    QTimer* camera_timer_;
    cv::Mat frame_;
    // With frame overlap, reads alternate between two buffers: the camera
    // may write into the buffer it is given, and the other one is in flight.
    cv::Mat read_buffers_[2];
    int next_read_buffer_ = 0;
    bool initialised_ = false;
};
