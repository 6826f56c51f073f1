// The first page of the main window: the application's title, the camera
// chooser with its re-detect button, a live preview of the chosen camera, and
// the buttons that launch the three modes and the exam configuration editor.
// It owns the preview's own camera, separate from the one a mode uses, and
// reports the chosen camera through `camera_changed`.
#pragma once

#include <memory>
#include <vector>

#include <QWidget>

#include "camera_utils/camera.h"
#include "camera_utils/opencv_camera.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

class HomeScreen : public QWidget {
    Q_OBJECT
  public:
    static constexpr int PREVIEW_INTERVAL_MS = 50;
    static constexpr int FIRST_PROBE_DELAY_MS = 100;
    static constexpr int PREVIEW_WIDTH = 640;
    static constexpr int PREVIEW_HEIGHT = 360;

    explicit HomeScreen(CameraFactory camera_factory = OpenCvCamera::factory(),
                        QWidget* parent = nullptr);
    ~HomeScreen() override;

    // The chooser's camera index, or 0 when no camera is chosen.
    int get_selected_camera_index() const;
    // Releases the preview camera; the main window calls it before it opens
    // the mode camera and when it closes.
    void stop_preview();

    const std::vector<int>& available_cameras() const { return available_cameras_; }
    // The preview's capture; null while the preview is stopped.
    Camera* preview_camera() const { return preview_camera_.get(); }
    QTimer* preview_timer() const { return preview_timer_; }
    QComboBox* camera_combo() const { return camera_combo_; }
    QPushButton* refresh_btn() const { return refresh_btn_; }
    QLabel* preview_label() const { return preview_label_; }
    QPushButton* practice_btn() const { return practice_btn_; }
    QPushButton* test_btn() const { return test_btn_; }
    QPushButton* exam_btn() const { return exam_btn_; }
    QPushButton* config_btn() const { return config_btn_; }

  public slots:
    // Probes the cameras again, refills the chooser and previews the first
    // camera found. Blocks while the probe runs; the mode buttons do nothing
    // until it ends, and a refresh asked for meanwhile is dropped.
    void refresh_cameras();

  signals:
    void camera_changed(int index);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private slots:
    void _on_camera_changed(int row);
    void _update_preview();

  private:
    void setup_ui();
    void _start_preview(int index);
    void _stop_preview();

    CameraFactory camera_factory_;
    std::vector<int> available_cameras_;
    std::unique_ptr<Camera> preview_camera_;
    QTimer* preview_timer_ = nullptr;
    QComboBox* camera_combo_ = nullptr;
    QPushButton* refresh_btn_ = nullptr;
    QLabel* preview_label_ = nullptr;
    QPushButton* practice_btn_ = nullptr;
    QPushButton* test_btn_ = nullptr;
    QPushButton* exam_btn_ = nullptr;
    QPushButton* config_btn_ = nullptr;
    bool refreshing_ = false;
};
