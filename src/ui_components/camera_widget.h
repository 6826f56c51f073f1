// The live picture of a mode screen: shows each annotated camera frame scaled
// into its area and, on request, a protractor centred on the needle's last
// insertion point, drawn at display scale over the scaled image.
#pragma once

#include <optional>

#include <QPixmap>
#include <QSize>
#include <QWidget>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "detector/detection_result.h"

class QLabel;

class CameraWidget : public QWidget {
    Q_OBJECT

  public:
    explicit CameraWidget(QWidget* parent = nullptr);

    // Shows one 8-bit, 3-channel BGR frame. An empty frame counts as absent
    // and leaves the picture as it is; so does a frame of any other type.
    // Without a result (a paused screen) the last insertion point stays.
    void update_frame(const cv::Mat& frame,
                      const std::optional<DetectionResult>& result = std::nullopt);

    // Takes effect at the next frame; the view does not repaint by itself.
    void set_protractor(bool show);
    bool toggle_protractor();

    bool show_protractor() const { return show_protractor_; }
    std::optional<cv::Point> insert_point() const { return insert_point_; }
    std::optional<cv::Size> frame_size() const { return frame_size_; }
    std::optional<QSize> display_size() const { return display_size_; }
    QLabel* image_label() const { return image_label_; }

  signals:
    void frame_ready(const cv::Mat& frame);

  private:
    void setup_ui();
    QPixmap _draw_protractor_overlay(QPixmap pixmap, QSize original_size) const;

    QLabel* image_label_ = nullptr;
    bool show_protractor_ = false;
    std::optional<cv::Point> insert_point_;
    std::optional<cv::Size> frame_size_;
    // Taken once, at the first frame: the picture keeps that size for the
    // life of the view, whatever happens to the window afterwards.
    std::optional<QSize> display_size_;
};
