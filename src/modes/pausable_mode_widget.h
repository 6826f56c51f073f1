// The live training screen that the practice and test modes share: the
// picture with the measurement overlay, the depth and angle read-out, the
// marker and needle status, and a pause that freezes the picture. While
// paused the timer keeps running but each tick only re-shows the last drawn
// frame: the camera is not read and the engine does not run.
//
// Not a screen of its own: the practice and test screens derive from it, set
// their fields and call `init()` (see BaseModeWidget).
#pragma once

#include <optional>

#include <QString>
#include <opencv2/core/mat.hpp>

#include "detector/motion_analysis.h"
#include "modes/base_mode_widget.h"

class CameraWidget;
class HeaderBar;
class MetricsPanel;
class MotionPanel;
class QPushButton;
class QVBoxLayout;
class StatusBar;

class PausableModeWidget : public BaseModeWidget {
    Q_OBJECT

  public:
    bool is_paused() const { return is_paused_; }
    const std::optional<cv::Mat>& paused_frame() const { return paused_frame_; }

    MetricsPanel* metrics_panel() const { return metrics_panel_; }
    // Shown only while the screen measures with the precise estimator.
    MotionPanel* motion_panel() const { return motion_panel_; }
    const MotionAnalyzer& motion() const { return motion_; }
    QWidget* control_panel() const { return control_panel_; }
    QPushButton* pause_btn() const { return pause_btn_; }
    QPushButton* resume_btn() const { return resume_btn_; }

  public slots:
    // Makes the engine search the markers afresh; pause state, timer and
    // widgets stay as they are.
    void reload_qr();
    void pause_analysis();
    // Also drops the kept frame, so nothing stale is re-shown later.
    void resume_analysis();
    void on_exit();
    void update_frame() override;

  protected:
    PausableModeWidget(Camera* camera, const ModeSettings& settings, const QString& title,
                       QWidget* parent, QRPairTracker::Clock detector_clock);

    void setup_ui() override;
    void connect_signals() override;
    void on_frame_processed(const cv::Mat& frame,
                            const std::optional<DetectionResult>& result) override;
    void _estimator_changed() override;

  private:
    // Hands the frame's depth and angle to the motion analysis and its panel.
    void _follow_motion(const std::optional<DetectionResult>& result);
    void _forget_motion();

    QString title_;
    bool is_paused_ = false;
    std::optional<cv::Mat> paused_frame_;

    MetricsPanel* metrics_panel_ = nullptr;
    MotionPanel* motion_panel_ = nullptr;
    MotionAnalyzer motion_;
    QWidget* control_panel_ = nullptr;
    QPushButton* pause_btn_ = nullptr;
    QPushButton* resume_btn_ = nullptr;
};
