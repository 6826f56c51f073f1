// The practical exam screen: presents the items of an exam configuration one
// after the other to one student. For each item the metrics panel shows the
// target; "評価する" runs a 3-second countdown during which every frame's
// result is kept, and at its end the medians over the frames with a needle
// are judged against the configured tolerances. The examiner may correct a
// result by hand; after the last item a summary lists every record, and the
// records can be appended to a results file. The records live only here, so
// leaving the screen or closing the window offers to save them first.
#pragma once

#include <functional>
#include <optional>
#include <random>
#include <vector>

#include <QDateTime>
#include <QPointer>
#include <QString>

#include <deque>

#include "detector/motion_analysis.h"
#include "exam_files/exam_config.h"
#include "exam_files/exam_record.h"
#include "exam_files/exam_result_record.h"
#include "modes/base_mode_widget.h"

class ActionButtonPanel;
class CameraWidget;
class EvaluationProgress;
class ExamInfoPanel;
class HeaderBar;
class MetricsPanel;
class QPushButton;
class QSpinBox;
class StatusBar;

class ExamModeWidget final : public BaseModeWidget {
    Q_OBJECT

  public:
    static inline const QString TITLE = QStringLiteral("実技試験モード");
    static constexpr double EVALUATION_SECONDS = 3.0;
    // The result dialog ends with this code when the examiner asks to correct it.
    static constexpr int CORRECT_RESULT_CODE = 2;

    // Local date and time; the judging time of a record and the export date.
    using Clock = std::function<QDateTime()>;
    // Asks where to save the results (parent, title, suggested file, filter);
    // an empty text when the user gives up.
    using SavePrompt = std::function<QString(QWidget* parent, const QString& title,
                                             const QString& suggested_path, const QString& filter)>;

    // What a test replaces: the clock, the save prompt, the source that
    // shuffles a random-order exam and the engine's marker tracker clock.
    struct Environment {
        Clock now;
        SavePrompt ask_save_path;
        std::mt19937 random;
        QRPairTracker::Clock detector_clock;

        // The local clock, the standard save dialog, a randomly seeded source.
        static Environment production();
    };

    ExamModeWidget(Camera* camera, const ModeSettings& settings, QWidget* parent = nullptr);
    ExamModeWidget(Camera* camera, const ModeSettings& settings, Environment environment,
                   QWidget* parent = nullptr);

    // Starts the frame loop, then shows the first item (or, for an exam
    // without items, finishes at once). The first start is the exam's start.
    void start() override;
    // Also breaks off a running countdown, so that no evaluation finishes
    // behind a screen that is being left.
    void stop() override;
    // Asks whether to save unsaved results before the window closes; false
    // keeps the window open (cancelled, or the save did not happen).
    bool confirm_close() override;

    const ExamConfig& config_data() const { return config_data_; }
    const QString& student_id() const { return student_id_; }
    const QString& config_file() const { return config_file_; }
    // The configuration's own list, in the order the items are asked.
    const std::vector<ExamItem>& items() const { return config_data_.items; }
    int current_item_index() const { return current_item_index_; }
    double tolerance_depth() const { return tolerance_depth_; }
    double tolerance_angle() const { return tolerance_angle_; }
    const QString& exam_name() const { return exam_name_; }
    const std::vector<DetectionResult>& evaluation_frames() const { return evaluation_frames_; }
    const std::vector<ExamResultRecord>& results() const { return results_; }
    // With the precise estimator, how the needle moved for each judged item,
    // index for index with `results`; nothing for an item judged with the
    // standard estimator.
    const std::vector<std::optional<ItemMotion>>& item_motions() const { return item_motions_; }
    // When the exam began; invalid until the screen first starts.
    const QDateTime& started_at() const { return started_at_; }
    // Some record was made or corrected since the last successful export.
    bool has_unsaved_results() const { return has_unsaved_results_; }

    ExamInfoPanel* exam_info() const { return exam_info_; }
    MetricsPanel* metrics_panel() const { return metrics_panel_; }
    EvaluationProgress* eval_progress() const { return eval_progress_; }
    ActionButtonPanel* action_panel() const { return action_panel_; }
    QPushButton* evaluate_btn() const { return evaluate_btn_; }
    QPushButton* next_btn() const { return next_btn_; }
    QPushButton* csv_btn() const { return csv_btn_; }
    // The manual input fields while their dialog exists; null otherwise.
    QSpinBox* manual_depth_input() const;
    QSpinBox* manual_angle_input() const;

  public slots:
    void update_frame() override;
    // The collection step of the frame loop: keeps `result` when a countdown
    // is running, whether or not it found a needle (measured in the
    // background: when its frame was read after the countdown began).
    void collect_evaluation_frame(const DetectionResult& result);

    void reload_qr();
    void on_exit();
    void show_current_item();
    void start_evaluation();
    void finish_evaluation();
    void show_evaluation_result(const ExamResultRecord& record);
    void show_manual_input_dialog();
    void apply_manual_result();
    void next_item();
    void finish_exam();
    void show_exam_summary_dialog();
    // Appends the results to a results file chosen by the user; true only
    // when they were written. Every outcome is shown to the user.
    bool export_csv();

  protected:
    void setup_ui() override;
    void connect_signals() override;
    void on_frame_processed(const cv::Mat& frame,
                            const std::optional<DetectionResult>& result) override;

  private:
    // Leaving or closing with results: Yes saves (and goes on only when the
    // save happened), No goes on, Cancel stays. True to go on.
    bool _offer_export();
    bool _countdown_running() const;
    // Keeps the frame's depth and angle for the item on screen.
    void _follow_motion(const DetectionResult& result);
    // What the item's motion was up to the evaluation's end.
    ItemMotion _item_motion() const;

    Environment environment_;
    ExamConfig config_data_;
    QString student_id_;
    QString config_file_;
    int current_item_index_ = 0;
    double tolerance_depth_ = ExamConfig::DEFAULT_TOLERANCE;
    double tolerance_angle_ = ExamConfig::DEFAULT_TOLERANCE;
    QString exam_name_;
    std::vector<DetectionResult> evaluation_frames_;
    std::vector<ExamResultRecord> results_;
    bool has_unsaved_results_ = false;
    QDateTime started_at_;
    MotionAnalyzer motion_;
    std::deque<ItemMotion::Point> item_trace_;
    double item_started_t_ = 0.0;
    double evaluation_started_t_ = 0.0;
    std::vector<std::optional<ItemMotion>> item_motions_;

    ExamInfoPanel* exam_info_ = nullptr;
    MetricsPanel* metrics_panel_ = nullptr;
    EvaluationProgress* eval_progress_ = nullptr;
    ActionButtonPanel* action_panel_ = nullptr;
    QPushButton* evaluate_btn_ = nullptr;
    QPushButton* next_btn_ = nullptr;
    QPushButton* csv_btn_ = nullptr;
    QPointer<QSpinBox> manual_depth_input_;
    QPointer<QSpinBox> manual_angle_input_;
};
