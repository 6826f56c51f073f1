// The read-out beside the live picture: measured insertion depth (with a bar)
// and angle and, once a target is set, the target values and the error of each
// measurement coloured by size. After the first needle it keeps its last
// values through frames in which the needle is lost. With the precise
// estimator it also holds the last reliable values, dimmed and marked as
// held, through frames it marked unreliable, and says when the handle's top
// was hidden.
#pragma once

#include <optional>

#include <QWidget>

#include "detector/detection_result.h"

class QFrame;
class QLabel;
class QProgressBar;

class MetricsPanel : public QWidget {
    Q_OBJECT

  public:
    static constexpr const char* COLOR_GREEN = "#2d5a3d";
    static constexpr const char* COLOR_YELLOW = "#5a5a2d";
    static constexpr const char* COLOR_RED = "#5a3d3d";
    static constexpr const char* COLOR_DEFAULT = "#252540";
    // Depth at which the bar is full unless `set_max_depth` says otherwise,
    // whatever the needle length of the mode.
    static constexpr double DEFAULT_BAR_FULL_SCALE_MM = 40.0;

    explicit MetricsPanel(QWidget* parent = nullptr);

    static constexpr const char* HELD_TEXT = "保持中";
    static constexpr const char* TOP_HIDDEN_TEXT = "上端隠れ";

    void update_metrics(const std::optional<DetectionResult>& result);
    // On (for the precise estimator, whose results say whether they can be
    // trusted): only reliable results change the values; any other frame
    // keeps the last reliable ones, dimmed, with HELD_TEXT beside them.
    void set_holds_unreliable(bool on);
    // Either value absent (or not finite) removes the target.
    void set_target(std::optional<double> depth, std::optional<double> angle);
    void clear_target();
    // Makes the bar full at `max_depth` millimetres; values below 1 are ignored.
    void set_max_depth(double max_depth);

    std::optional<double> target_depth() const { return target_depth_; }
    std::optional<double> target_angle() const { return target_angle_; }
    bool has_detected() const { return has_detected_; }
    bool is_held() const { return held_; }

    QFrame* target_frame() const { return target_frame_; }
    QLabel* target_depth_label() const { return target_depth_label_; }
    QLabel* target_angle_label() const { return target_angle_label_; }
    QFrame* depth_frame() const { return depth_frame_; }
    QFrame* angle_frame() const { return angle_frame_; }
    QLabel* depth_value() const { return depth_value_; }
    QLabel* angle_value() const { return angle_value_; }
    QProgressBar* depth_bar() const { return depth_bar_; }
    QLabel* depth_error_label() const { return depth_error_label_; }
    QLabel* angle_error_label() const { return angle_error_label_; }
    // How the values shown were measured; hidden unless there is something to say.
    QLabel* readout_state_label() const { return readout_state_label_; }

  private:
    void setup_ui();
    QFrame* _build_measure_box(const char* object_name, const QString& caption, QLabel* value,
                               QProgressBar* bar, QLabel* error_label);
    void _set_frame_color(QFrame* box, const char* color);
    const char* _get_error_color(int error) const;
    void _update_errors(std::optional<int> depth, std::optional<int> angle);
    void _show_depth_bar();
    void _update_holding(const std::optional<DetectionResult>& result);
    void _show_values(const DetectionResult& result);
    void _show_placeholders();
    void _show_state(const char* text, bool dimmed);

    std::optional<double> target_depth_;
    std::optional<double> target_angle_;
    bool has_detected_ = false;
    bool holds_unreliable_ = false;
    bool held_ = false;
    std::optional<int> shown_depth_;
    double bar_full_scale_mm_ = DEFAULT_BAR_FULL_SCALE_MM;

    QFrame* target_frame_ = nullptr;
    QLabel* target_depth_label_ = nullptr;
    QLabel* target_angle_label_ = nullptr;
    QFrame* depth_frame_ = nullptr;
    QFrame* angle_frame_ = nullptr;
    QLabel* depth_value_ = nullptr;
    QLabel* angle_value_ = nullptr;
    QProgressBar* depth_bar_ = nullptr;
    QLabel* depth_error_label_ = nullptr;
    QLabel* angle_error_label_ = nullptr;
    QLabel* readout_state_label_ = nullptr;
};
