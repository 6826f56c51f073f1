// The bar across the bottom of a mode screen: whether the markers and the
// needle were found in the last frame, which estimator the screen's engine
// runs (a small grey text beside the frame rate, so a student knows which
// kind of read-out is shown), and how many frames reached the bar in the last
// second.
#pragma once

#include <optional>

#include <QWidget>

#include "detector/detection_result.h"
#include "detector/estimator.h"

class QLabel;
class QTimer;

class StatusBar : public QWidget {
    Q_OBJECT

  public:
    static constexpr int FPS_INTERVAL_MS = 1000;

    explicit StatusBar(QWidget* parent = nullptr);

    // Every call counts as a frame, with or without a result.
    void update_status(const std::optional<DetectionResult>& result);
    // Shows which estimator the engine runs; the bar starts with `standard`.
    void show_estimator(Estimator estimator);
    // The indicator's text for `estimator`.
    static QString estimator_text(Estimator estimator);
    // Beside the estimator, "カメラ未校正" when the precise estimator measures
    // without a calibration of the camera's lens (false); nothing when it has
    // one (true) or for the standard estimator, which takes no notice of
    // lenses (no value). The bar starts with nothing.
    void show_lens_calibrated(std::optional<bool> calibrated);

    int frame_count() const { return frame_count_; }
    int fps() const { return fps_; }
    QTimer* fps_timer() const { return fps_timer_; }
    QLabel* qr_status() const { return qr_status_; }
    QLabel* needle_status() const { return needle_status_; }
    QLabel* fps_label() const { return fps_label_; }
    QLabel* estimator_label() const { return estimator_label_; }
    QLabel* calibration_label() const { return calibration_label_; }

  private slots:
    void _update_fps();

  private:
    void setup_ui();

    int frame_count_ = 0;
    int fps_ = 0;
    QTimer* fps_timer_ = nullptr;
    QLabel* qr_status_ = nullptr;
    QLabel* needle_status_ = nullptr;
    QLabel* fps_label_ = nullptr;
    QLabel* estimator_label_ = nullptr;
    QLabel* calibration_label_ = nullptr;
};
