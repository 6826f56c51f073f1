// The common frame of the mode screens: the camera the screen reads (opened
// and released by the main window), the settings of its setup dialog, the
// screen's own measurement engine and the 33 ms frame timer. Each tick reads
// one frame, measures it, draws the overlay onto it and hands frame and result
// to the screen's widgets.
//
// With background measurement on, the engine runs on a worker thread and a
// tick only shows the newest frame measured there and hands the worker the
// frame it reads, so that no frame's cost can hold up the picture, the
// buttons or a countdown.
//
// Construction runs in two phases because a C++ constructor cannot reach the
// derived screen's overrides: this constructor sets the shared fields and
// wires the timer; the most derived screen's constructor then sets its own
// fields and calls `init()`, which runs that screen's `setup_ui` and then its
// `connect_signals`. Only concrete screens call `init()`, as the last step of
// their constructor; a class meant to be derived from never does.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include <opencv2/core/mat.hpp>

#include "camera_utils/camera.h"
#include "detector/background_measurer.h"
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

    // On: frames are measured on a worker thread (through the frame overlap
    // when that is on too). Each tick shows the newest frame measured since
    // the last tick, with its own result, then reads the camera and hands
    // the frame to the worker: at once if it is free, else as the frame it
    // starts on next, replacing (dropping) the one read at the tick before.
    // A tick therefore never waits for a measurement. Off (the default),
    // each tick measures on the calling thread.
    void set_background_measurement(bool on);
    bool background_measurement() const { return measurer_ != nullptr; }
    // Blocks until the worker has measured the frame in flight, whose result
    // the next tick then shows; for tests and tools. Does nothing when off.
    void wait_for_measurement();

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
    // With background measurement the worker uses the engine while a frame
    // is in flight: before `stop`, read only what an engine keeps for its
    // life (estimator, shaft length).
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
    // which was read under the old lock. In the background this does not
    // wait: the worker restarts the engine before the next frame.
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
    // When the frame of the last `_read_and_measure` was read, on the engine's
    // clock: in the background the result shown may belong to a frame read
    // some ticks before. Without background measurement, now.
    double _frame_time() const { return measurer_ ? frame_read_at_ : _now(); }
    // Drops the frame being measured unshown (the picture stops flowing). In
    // the background this does not wait: the worker finishes the frame and
    // its result is thrown away.
    void _drop_frame_in_flight();
    // The picture of the last `_read_and_measure`. The buffer is reused from
    // tick to tick, so anyone keeping the picture must copy it.
    const cv::Mat& _frame() const { return frame_; }

  private:
    // Drops the frame in flight and waits until nothing runs on the engine,
    // so that the engine may be changed.
    void _settle_engine();
    std::optional<DetectionResult> _read_and_measure_in_background();
    // The worker's job; runs on the worker thread only.
    std::optional<TaggedMeasurement> _measure_on_worker(TaggedFrame frame);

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
    // Background measurement: the frame the camera reads into (released to
    // the worker when it takes the frame), the read time of the frame shown
    // last, and the tag of the frame the worker's pipeline holds (the worker's
    // own).
    cv::Mat background_read_;
    double frame_read_at_ = 0.0;
    FrameTag pipelined_tag_;
    // Set on the screen's thread, taken by the worker before its next frame.
    std::atomic<bool> restart_on_worker_{false};
    // Last: it is destroyed first, and waits for the job that uses the engine.
    std::unique_ptr<BackgroundMeasurer> measurer_;
};
