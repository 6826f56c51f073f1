/*
 * Runs an exam as a loop over current_item_index_, fed by camera frames and by button clicks.
 * update_frame() hands each measured frame to the evaluation buffer, to the motion trace and to
 * the display, while start_evaluation() and finish_evaluation() mark out which buffered frames are
 * judged. A judged item adds one entry to results_ and one to item_motions_, and the two lists
 * must stay aligned by index. The dialogs are modal and run inside the slot that opens them, so
 * the item index stays put until next_item(). Once the index passes the last item, the summary and
 * the export work from the collected records.
 */
#include "modes/exam_mode_widget.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include "detector/estimator.h"
#include "detector/needle_detector.h"
#include "exam_files/exam_judge.h"
#include "exam_files/exam_record.h"
#include "exam_files/exam_results_file.h"
#include "exam_files/number_format.h"
#include "main/app_config.h"
#include "ui_components/action_button_panel.h"
#include "ui_components/camera_widget.h"
#include "ui_components/evaluation_progress.h"
#include "ui_components/exam_info_panel.h"
#include "ui_components/file_dialog.h"
#include "ui_components/header_bar.h"
#include "ui_components/metrics_panel.h"
#include "ui_components/status_bar.h"

namespace {

constexpr int DIALOG_SPACING = 15;
constexpr int DIALOG_MARGIN_X = 25;
constexpr int DIALOG_MARGIN_Y = 20;

// Each limit is used twice, as the spin box's range and as the bound in initial_manual_value(), so
// that the starting value is one the box can hold.
constexpr int MANUAL_DEPTH_MAX = 100;
constexpr int MANUAL_ANGLE_MAX = 90;

const QString CSV_FILTER = QStringLiteral("CSV Files (*.csv)");

// The trace kept for an item reaches back this far from the evaluation: an
// item is seldom on screen longer, and the record stays small if it is.
constexpr double MAX_ITEM_TRACE_SEC = 120.0;

const char* const CSV_BUTTON_STYLE =
    "QPushButton { background-color: #1b5e20; border: 1px solid #2e7d32; border-radius: 5px;"
    " padding: 8px 15px; margin-right: 10px; }"
    "QPushButton:hover { background-color: #2e7d32; }";

QString dialog_button_style(const char* background, const char* hover, int padding_x,
                            const char* font = "font-size: 14px; font-weight: bold;") {
    // Chained arg() calls fill the lowest-numbered place marker still left, so the order of the
    // calls matters: the two colours first, then the padding, then the font. The hover colour
    // appears twice, as the border and as the hover background. A padding_x of 25 gives "padding:
    // 0px 25px".
    return QStringLiteral(
               "QPushButton { background-color: %1; border: 1px solid %2;"
               " border-radius: 6px; padding: 0px %3px; %4 }"
               "QPushButton:hover { background-color: %2; }")
        .arg(QLatin1String(background), QLatin1String(hover))
        .arg(padding_x)
        .arg(QLatin1String(font));
}

void set_dialog_margins(QVBoxLayout* layout) {
    layout->setSpacing(DIALOG_SPACING);
    layout->setContentsMargins(DIALOG_MARGIN_X, DIALOG_MARGIN_Y, DIALOG_MARGIN_X, DIALOG_MARGIN_Y);
}

// One line of the result dialog: "深度: <b>12.3 mm</b> (誤差: +2.3 mm) <b>[合]</b>".
QString result_paragraph(const QString& caption, double measured, const QString& unit, double error,
                         const QString& mark) {
    // All six values go into one arg() call, which replaces the markers in a single pass, so a
    // percent sign in an inserted text is not taken for another marker. The unit fills %3 twice
    // and has to bring its own leading space, as " mm" does and "°" does not.
    return QStringLiteral(
               "<p style='font-size: 14px;'>%1: <b>%2%3</b> (誤差: %4%3)"
               " <b style='color:%5'>[%6]</b></p>")
        .arg(caption, NumberFormat::fixed(measured, 1), unit, NumberFormat::signed_fixed(error, 1),
             ExamJudge::mark_colour(mark), mark);
}

// The insertion line of the result dialog, with the precise estimator.
QString motion_paragraph(const std::optional<ItemMotion>& motion) {
    // Two cases end in the placeholder: no motion was kept for the item, or it was kept but holds
    // no insertion.
    if (!motion || !motion->insertion) {
        return QStringLiteral("<p style='font-size: 14px;'>刺入速度: --</p>");
    }
    const ItemMotion::Insertion& in = *motion->insertion;
    // Both times count from the same item start, so their difference is the duration whatever the
    // origin: an insertion from 5.0 to 6.5 lasts 1.5 seconds.
    return QStringLiteral(
               "<p style='font-size: 14px;'>刺入速度: <b>%1 mm/s</b> (刺入時間: %2 秒)</p>")
        .arg(NumberFormat::fixed(in.mean_speed_mm_s, 1),
             NumberFormat::fixed(in.end_s - in.start_s, 1));
}

// A summary cell: "深度 <span style='color:#fff'>+2mm</span>；<span ...>合</span>".
QString summary_cell(const QString& caption, double error, const QString& unit,
                     const QString& mark) {
    // The error is shown without decimals, but the mark is the one stored in the record and is not
    // worked out from the rounded figure. Near a tolerance limit the two can therefore seem to
    // disagree.
    return QStringLiteral(
               "%1 <span style='color:#fff'>%2%3</span>\uFF1B"
               "<span style='color:%4'>%5</span>")
        .arg(caption, NumberFormat::signed_fixed(error, 0), unit, ExamJudge::mark_colour(mark),
             mark);
}

// The spin box takes the value truncated toward zero and brought into its range.
int initial_manual_value(double measured, int maximum) {
    // With a maximum of 100, 12.9 becomes 12, -3.7 becomes 0 and 104.2 becomes 100. Clamping
    // happens while the value is still a double, so a very large measurement never reaches the
    // cast to int, where it would be undefined behaviour.
    return static_cast<int>(std::clamp(std::trunc(measured), 0.0, static_cast<double>(maximum)));
}

// The range has to be set before the value. QSpinBox limits a value to its current range, which
// ends at 99 by default, so a depth of 100 set first would turn into 99. The parent owns the
// returned box.
QSpinBox* manual_input(int maximum, const QString& suffix, int value, QWidget* parent) {
    auto* input = new QSpinBox(parent);
    input->setRange(0, maximum);
    input->setSuffix(suffix);
    input->setFixedHeight(35);
    input->setStyleSheet(QStringLiteral("font-size: 14px;"));
    input->setValue(value);
    return input;
}

}  // namespace

// The random engine is seeded once here and then moves with the environment into the widget, which
// is its only user.
ExamModeWidget::Environment ExamModeWidget::Environment::production() {
    return Environment{
        [] { return QDateTime::currentDateTime(); },
        [](QWidget* parent, const QString& title, const QString& suggested_path,
           const QString& filter) {
            return FileDialog::ask_save_file_name(parent, title, suggested_path, filter);
        },
        std::mt19937(std::random_device{}()),
        QRPairTracker::monotonic_seconds,
    };
}

ExamModeWidget::ExamModeWidget(Camera* camera, const ModeSettings& settings, QWidget* parent)
    : ExamModeWidget(camera, settings, Environment::production(), parent) {}

// The base class is initialised before the members, so it takes its copy of detector_clock while
// the environment parameter is still whole; only then is the parameter moved into environment_. A
// missing configuration becomes a default ExamConfig, and a missing student number or file name an
// empty text.
ExamModeWidget::ExamModeWidget(Camera* camera, const ModeSettings& settings,
                               Environment environment, QWidget* parent)
    : BaseModeWidget(camera, settings, parent, environment.detector_clock),
      environment_(std::move(environment)),
      config_data_(settings.config_data.value_or(ExamConfig{})),
      student_id_(settings.student_id.value_or(QString())),
      config_file_(settings.config_file.value_or(QString())) {
    // The shuffle works on the widget's own copy of the configuration, so items(), the judging and
    // the exported record all see the same order. It happens once, before any item is shown;
    // shuffling later would make current_item_index_ point to a different item.
    if (config_data_.random_order()) {
        std::shuffle(config_data_.items.begin(), config_data_.items.end(), environment_.random);
    }
    // A value that does not read as a number never gets here: the setup
    // dialog refuses such a configuration when it loads it.
    tolerance_depth_ = config_data_.tolerance_depth();
    tolerance_angle_ = config_data_.tolerance_angle();
    exam_name_ = config_data_.exam_name();
    // Comes last, when the settings above are in place. While the base constructor runs, a virtual
    // call would not yet reach overrides of this class such as setup_ui().
    init();
}

// This getter and the next are defined here because turning a QPointer into a plain pointer needs
// the complete QSpinBox type, which the header only declares.
QSpinBox* ExamModeWidget::manual_depth_input() const { return manual_depth_input_; }

QSpinBox* ExamModeWidget::manual_angle_input() const { return manual_angle_input_; }

// Two buttons start hidden and mark the stages of the exam: next_btn_ appears once an item has
// been judged, csv_btn_ once the items have run out. The widgets made here have a Qt parent that
// deletes them, so the member pointers own nothing.
void ExamModeWidget::setup_ui() {
    _build_frame(TITLE);
    QVBoxLayout* side_panel = this->side_panel();

    exam_info_ = new ExamInfoPanel(this);
    side_panel->addWidget(exam_info_);
    metrics_panel_ = new MetricsPanel(this);
    side_panel->addWidget(metrics_panel_);
    eval_progress_ = new EvaluationProgress(EVALUATION_SECONDS, this);
    side_panel->addWidget(eval_progress_);
    action_panel_ = new ActionButtonPanel(this);
    evaluate_btn_ = action_panel_->add_button(
        QStringLiteral("evaluate"), QStringLiteral("評価する"), QStringLiteral("primary"));
    next_btn_ = action_panel_->add_button(QStringLiteral("next"), QStringLiteral("次の項目へ"),
                                          QStringLiteral("secondary"));
    next_btn_->hide();
    side_panel->addWidget(action_panel_);

    csv_btn_ = new QPushButton(QStringLiteral("CSV出力"), this);
    csv_btn_->setStyleSheet(QLatin1String(CSV_BUTTON_STYLE));
    csv_btn_->hide();
    bottom_row()->addWidget(csv_btn_);
}

void ExamModeWidget::connect_signals() {
    connect(header(), &HeaderBar::exit_clicked, this, &ExamModeWidget::on_exit);
    connect(header(), &HeaderBar::qr_reload_clicked, this, &ExamModeWidget::reload_qr);
    connect(evaluate_btn_, &QPushButton::clicked, this, &ExamModeWidget::start_evaluation);
    connect(next_btn_, &QPushButton::clicked, this, &ExamModeWidget::next_item);
    // The end of the countdown, not a click, triggers the judging, so evaluation_frames_ is
    // complete when finish_evaluation() reads it.
    connect(eval_progress_, &EvaluationProgress::evaluation_complete, this,
            &ExamModeWidget::finish_evaluation);
    connect(csv_btn_, &QPushButton::clicked, this, &ExamModeWidget::export_csv);
}

// The check keeps the first start time if the screen is started again. A second start also goes
// through show_current_item(), so the trace of the item on screen begins anew.
void ExamModeWidget::start() {
    if (!started_at_.isValid()) started_at_ = environment_.now();
    BaseModeWidget::start();
    show_current_item();
}

// A countdown broken off here leaves evaluate_btn_ disabled. A later start() enables it again
// through show_current_item(), as long as items remain.
void ExamModeWidget::stop() {
    BaseModeWidget::stop();
    eval_progress_->stop();
}

void ExamModeWidget::reload_qr() { _restart_measurement(); }

// Without a result from the engine nothing downstream runs, and the display keeps what it last
// showed. A result without a needle does go on to every step, since each of them decides for
// itself what to do with it.
void ExamModeWidget::update_frame() {
    if (!_camera_is_open()) return;
    const std::optional<DetectionResult> result = _read_and_measure();
    if (!result) return;
    collect_evaluation_frame(*result);
    if (estimator() == Estimator::precise) _follow_motion(*result);
    on_frame_processed(_frame(), result);
}

void ExamModeWidget::_follow_motion(const DetectionResult& result) {
    // When the frame was read, not when its result came in: the speeds and
    // the item's trace are about the needle's movement.
    const double now = _frame_time();
    // A frame counts only if the needle was found, the result was marked reliable and both raw
    // values are there. A result that says nothing about its reliability is treated as unreliable.
    const bool measured = result.has_needle() && result.reliable.value_or(false) &&
                          result.raw_insertion_mm && result.raw_angle;
    if (!measured) {
        // The analyzer is told about the unmeasured moment through the false flag, and the zeros
        // are mere fillers. The item's trace gets no point, so it has a gap there instead of a
        // false drop to zero.
        motion_.add({now, 0.0, 0.0, false});
        return;
    }
    motion_.add({now, *result.raw_insertion_mm, *result.raw_angle, true});
    // The analyzer works with clock times, the trace with seconds since the item was shown: an
    // item started at 50.0 and a frame read at 52.5 give a point at 2.5.
    item_trace_.push_back({now - item_started_t_, *result.raw_insertion_mm, *result.raw_angle});
    // The newest point is never older than itself, so the loop stops before the deque is empty and
    // front() stays valid. With the newest point at 130, points before 10 are dropped.
    while (item_trace_.front().t < item_trace_.back().t - MAX_ITEM_TRACE_SEC) {
        item_trace_.pop_front();
    }
}

ItemMotion ExamModeWidget::_item_motion() const {
    ItemMotion motion;
    // Times are converted from the clock to seconds since the item was shown, to match the trace.
    // With an item start of 100 and an evaluation start of 112 this gives 12. The result only
    // makes sense if _now() and _frame_time() read the same clock.
    motion.evaluation_start_s = evaluation_started_t_ - item_started_t_;
    motion.evaluation_end_s = _now() - item_started_t_;
    motion.trace.assign(item_trace_.begin(), item_trace_.end());
    // The needle was judged where the last insertion before the countdown's
    // end brought it.
    const std::vector<Insertion>& insertions = motion_.insertions();
    if (!insertions.empty()) {
        const Insertion& in = insertions.back();
        // Only the two times are shifted to the item's start; speeds and angle drift do not depend
        // on the origin and are copied as they are. If no insertion was found, the field stays
        // empty.
        motion.insertion =
            ItemMotion::Insertion{in.start_s - item_started_t_, in.end_s - item_started_t_,
                                  in.mean_speed_mm_s, in.peak_speed_mm_s, in.angle_drift_deg};
    }
    return motion;
}

void ExamModeWidget::collect_evaluation_frame(const DetectionResult& result) {
    if (!_countdown_running()) return;
    // Measured in the background, a frame read before the evaluation began
    // may come in after it did; it shows the needle before the student was
    // being judged.
    if (background_measurement() && _frame_time() < evaluation_started_t_) return;
    evaluation_frames_.push_back(result);
}

// The countdown hides itself before it signals its end, so its own visibility
// (as set on it, independent of whether the screen is on show) tells whether
// a frame belongs to the evaluation.
bool ExamModeWidget::_countdown_running() const { return !eval_progress_->isHidden(); }

void ExamModeWidget::on_frame_processed(const cv::Mat& frame,
                                        const std::optional<DetectionResult>& result) {
    camera_widget()->update_frame(frame, result);
    // Set before the metrics are updated, and again on each frame, so the panel treats this very
    // result by the rule of the estimator now in use.
    metrics_panel_->set_holds_unreliable(estimator() == Estimator::precise);
    metrics_panel_->update_metrics(result);
    status_bar()->update_status(result);
}

void ExamModeWidget::show_current_item() {
    const int total = static_cast<int>(items().size());
    // The index equals the item count once the last item is done: with three items, index 3 ends
    // the exam. The panel below is given the index plus one, so counting starts at 1 for the
    // student.
    if (current_item_index_ >= total) {
        finish_exam();
        return;
    }
    const ExamItem& item = items()[static_cast<std::size_t>(current_item_index_)];
    exam_info_->update_info(current_item_index_ + 1, total, student_id_);
    // The analyzer, the trace and the start time are reset together. If one were left over, the
    // previous item's insertion could be reported for this one, or the trace would count from the
    // wrong moment.
    motion_.reset();
    item_trace_.clear();
    item_started_t_ = _now();
    metrics_panel_->set_target(item.depth, item.angle);
    evaluate_btn_->show();
    evaluate_btn_->setEnabled(true);
    next_btn_->hide();
}

// Clearing the buffer drops the frames of an earlier attempt that found no needle. The start time
// is taken before the countdown begins because collect_evaluation_frame() compares frame times
// with it. The button is disabled so that a second click cannot restart a running evaluation.
void ExamModeWidget::start_evaluation() {
    evaluation_frames_.clear();
    evaluation_started_t_ = _now();
    evaluate_btn_->setEnabled(false);
    eval_progress_->start();
}

void ExamModeWidget::finish_evaluation() {
    const std::optional<EvaluationSummary> summary =
        NeedleDetector::get_evaluation_result(evaluation_frames_);
    // Without a summary no record is stored and the index stays, so the examiner can evaluate the
    // same item again.
    if (!summary) {
        QMessageBox::warning(this, AppConfig::ERROR_TITLE,
                             QStringLiteral("鍼が検出できませんでした。再度評価してください。"));
        evaluate_btn_->setEnabled(true);
        return;
    }
    if (current_item_index_ >= static_cast<int>(items().size())) return;
    const ExamItem& item = items()[static_cast<std::size_t>(current_item_index_)];
    results_.push_back(ExamJudge::judge(item, summary->depth, summary->angle, tolerance_depth_,
                                        tolerance_angle_, student_id_, environment_.now()));
    // results_ has just grown by one, so its size minus one is the index of the new record. With
    // three records the motions are brought to two entries, padded with empty ones if some were
    // missing, and the push puts the new one at index 2. An item judged with the standard
    // estimator still gets an empty entry to keep the lists aligned.
    item_motions_.resize(results_.size() - 1);
    item_motions_.push_back(estimator() == Estimator::precise ? std::optional(_item_motion())
                                                              : std::nullopt);
    has_unsaved_results_ = true;
    // A copy: a correction replaces the stored record while the dialog runs.
    show_evaluation_result(ExamResultRecord(results_.back()));
    // Reached only after the result dialog and any correction dialog have closed. Until then the
    // next button is hidden and the index still names the judged item, which apply_manual_result()
    // relies on.
    evaluate_btn_->hide();
    next_btn_->show();
}

void ExamModeWidget::show_evaluation_result(const ExamResultRecord& record) {
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("評価完了"));
    dialog.setFixedSize(400, 220);
    auto* layout = new QVBoxLayout(&dialog);
    set_dialog_margins(layout);

    auto* title = new QLabel(QStringLiteral("評価結果"), &dialog);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    layout->addWidget(title);

    auto* text = new QLabel(&dialog);
    text->setObjectName(QStringLiteral("resultText"));
    text->setTextFormat(Qt::RichText);
    QString paragraphs =
        result_paragraph(QStringLiteral("深度"), record.measured_depth, QStringLiteral(" mm"),
                         record.depth_error, record.depth_pass) +
        result_paragraph(QStringLiteral("角度"), record.measured_angle, QStringLiteral("°"),
                         record.angle_error, record.angle_pass);
    if (estimator() == Estimator::precise) {
        // The last motion belongs to the last record only if both lists have the same length;
        // otherwise the line shows the placeholder. The dialog is made 30 pixels taller for this
        // extra line.
        const bool current = !item_motions_.empty() && item_motions_.size() == results_.size();
        paragraphs += motion_paragraph(current ? item_motions_.back() : std::nullopt);
        dialog.setFixedSize(400, 250);
    }
    text->setText(paragraphs);
    layout->addWidget(text);
    layout->addStretch();

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    buttons->addStretch();
    auto* ok_btn = new QPushButton(QStringLiteral("OK"), &dialog);
    ok_btn->setFixedHeight(38);
    ok_btn->setStyleSheet(dialog_button_style("#0f3460", "#16537e", 25));
    auto* correct_btn = new QPushButton(QStringLiteral("結果を修正"), &dialog);
    correct_btn->setFixedHeight(38);
    correct_btn->setStyleSheet(dialog_button_style("#5c4a1f", "#7a6a2f", 20));
    buttons->addWidget(ok_btn);
    buttons->addWidget(correct_btn);
    layout->addLayout(buttons);

    connect(ok_btn, &QPushButton::clicked, &dialog, &QDialog::accept);
    // The code 2 differs from QDialog's own Rejected (0) and Accepted (1), so closing the window
    // or pressing OK is not mistaken for a request to correct.
    connect(correct_btn, &QPushButton::clicked, &dialog,
            [&dialog] { dialog.done(CORRECT_RESULT_CODE); });

    if (dialog.exec() == CORRECT_RESULT_CODE) show_manual_input_dialog();
}

void ExamModeWidget::show_manual_input_dialog() {
    if (results_.empty()) return;
    // A reference into results_, used only to fill in the starting values. It must not be used
    // after something adds to the list, since growth may move the records.
    const ExamResultRecord& record = results_.back();

    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("結果を手動入力"));
    dialog.setFixedSize(350, 250);
    auto* layout = new QVBoxLayout(&dialog);
    set_dialog_margins(layout);

    auto* note = new QLabel(QStringLiteral("※ 誤差ではなく、実測値を入力してください"), &dialog);
    note->setStyleSheet(QStringLiteral("color: #ff9800; font-size: 12px;"));
    layout->addWidget(note);

    auto* form = new QFormLayout();
    form->setVerticalSpacing(12);
    // The boxes are children of the dialog on the stack. The QPointer members turn null by
    // themselves when the dialog is destroyed, so no stale pointer remains.
    manual_depth_input_ =
        manual_input(MANUAL_DEPTH_MAX, QStringLiteral(" mm"),
                     initial_manual_value(record.measured_depth, MANUAL_DEPTH_MAX), &dialog);
    manual_angle_input_ =
        manual_input(MANUAL_ANGLE_MAX, QStringLiteral(" °"),
                     initial_manual_value(record.measured_angle, MANUAL_ANGLE_MAX), &dialog);
    manual_depth_input_->setAccessibleName(QStringLiteral("深度（実測値）"));
    manual_angle_input_->setAccessibleName(QStringLiteral("角度（実測値）"));
    form->addRow(QStringLiteral("深度（実測値）:"), manual_depth_input_);
    form->addRow(QStringLiteral("角度（実測値）:"), manual_angle_input_);
    layout->addLayout(form);
    layout->addStretch();

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* cancel_btn = new QPushButton(QStringLiteral("キャンセル"), &dialog);
    cancel_btn->setFixedHeight(35);
    auto* confirm_btn = new QPushButton(QStringLiteral("確定"), &dialog);
    confirm_btn->setFixedHeight(35);
    confirm_btn->setStyleSheet(dialog_button_style("#1b5e20", "#2e7d32", 25, "font-weight: bold;"));
    buttons->addWidget(cancel_btn);
    buttons->addWidget(confirm_btn);
    layout->addLayout(buttons);

    connect(cancel_btn, &QPushButton::clicked, &dialog, &QDialog::reject);
    connect(confirm_btn, &QPushButton::clicked, &dialog, &QDialog::accept);

    // The values are applied while the dialog still exists, because apply_manual_result() reads
    // them from the boxes, and these go away with the dialog at the end of this method.
    if (dialog.exec() == QDialog::Accepted) apply_manual_result();
}

void ExamModeWidget::apply_manual_result() {
    // This is a public slot and can be called with no dialog open, in which case the input
    // pointers are null.
    if (results_.empty() || manual_depth_input_.isNull() || manual_angle_input_.isNull()) return;
    // The record being corrected belongs to the item still current; past the
    // last item there is nothing left to judge it against.
    if (current_item_index_ >= static_cast<int>(items().size())) return;
    ExamResultRecord& record = results_.back();
    const ExamItem& item = items()[static_cast<std::size_t>(current_item_index_)];
    // The record is changed in place, so results_ keeps its length and the motion at the same
    // index still belongs to it. The boxes give whole numbers: a measured 12.7 opens as 12, and
    // confirming it untouched passes 12.
    ExamJudge::apply_manual(record, item, manual_depth_input_->value(),
                            manual_angle_input_->value(), tolerance_depth_, tolerance_angle_);
    has_unsaved_results_ = true;
    QMessageBox::information(this, QStringLiteral("修正完了"),
                             ExamJudge::manual_result_text(record));
}

// After the last item the index stays one past the end, and that is what makes the range checks in
// finish_evaluation() and apply_manual_result() return early.
void ExamModeWidget::next_item() {
    ++current_item_index_;
    show_current_item();
}

// The export button is shown before the summary opens, because the dialog blocks here until it is
// closed.
void ExamModeWidget::finish_exam() {
    evaluate_btn_->hide();
    next_btn_->hide();
    csv_btn_->show();
    show_exam_summary_dialog();
}

void ExamModeWidget::show_exam_summary_dialog() {
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("試験終了"));
    dialog.setMinimumSize(550, 450);
    auto* layout = new QVBoxLayout(&dialog);
    set_dialog_margins(layout);

    auto* header_row = new QHBoxLayout();
    auto* student = new QLabel(&dialog);
    student->setObjectName(QStringLiteral("summaryStudent"));
    student->setTextFormat(Qt::RichText);
    // The label reads its text as rich text, so the student number is escaped: a "<" in it would
    // otherwise be taken as the start of a tag.
    student->setText(QStringLiteral("学籍番号: <b>%1</b>").arg(student_id_.toHtmlEscaped()));
    student->setStyleSheet(QStringLiteral("font-size: 16px;"));
    auto* title = new QLabel(QStringLiteral("試験終了"), &dialog);
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold; color: #4fc3f7;"));
    header_row->addWidget(student);
    header_row->addStretch();
    header_row->addWidget(title);
    layout->addLayout(header_row);

    auto* rule = new QFrame(&dialog);
    rule->setFrameShape(QFrame::HLine);
    rule->setStyleSheet(QStringLiteral("background-color: #444;"));
    layout->addWidget(rule);

    auto* scroll = new QScrollArea(&dialog);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { border: 1px solid #333; border-radius: 6px; background-color: #1a1a2e; }"));
    // Made without a parent on purpose of ownership: setWidget() below hands it to the scroll
    // area, which then deletes it along with the rows.
    auto* rows_widget = new QWidget();
    rows_widget->setObjectName(QStringLiteral("summaryRows"));
    auto* rows = new QVBoxLayout(rows_widget);
    rows->setSpacing(8);
    rows->setContentsMargins(15, 15, 15, 15);
    for (const ExamResultRecord& record : results_) {
        auto* row = new QHBoxLayout();
        row->setContentsMargins(0, 5, 0, 5);
        auto* item = new QLabel(QStringLiteral("試験%1").arg(record.item), rows_widget);
        item->setFixedWidth(50);
        item->setStyleSheet(QStringLiteral("font-weight: bold; color: #aaa;"));
        auto* depth = new QLabel(rows_widget);
        depth->setTextFormat(Qt::RichText);
        depth->setText(summary_cell(QStringLiteral("深度"), record.depth_error,
                                    QStringLiteral("mm"), record.depth_pass));
        depth->setFixedWidth(140);
        auto* angle = new QLabel(rows_widget);
        angle->setTextFormat(Qt::RichText);
        angle->setText(summary_cell(QStringLiteral("角度"), record.angle_error, QStringLiteral("°"),
                                    record.angle_pass));
        angle->setFixedWidth(130);
        row->addWidget(item);
        row->addWidget(depth);
        row->addWidget(angle);
        // A record whose edit flag is not set at all counts as not corrected by hand.
        if (record.manual_edit.value_or(false)) {
            auto* manual = new QLabel(QStringLiteral("※手動修正"), rows_widget);
            manual->setStyleSheet(QStringLiteral("color: #ff9800; font-size: 11px;"));
            row->addWidget(manual);
        }
        row->addStretch();
        rows->addLayout(row);
    }
    // The stretch at the end takes up the spare height, so a few rows stay together at the top.
    rows->addStretch();
    scroll->setWidget(rows_widget);
    layout->addWidget(scroll, 1);

    auto* counts =
        new QLabel(ExamJudge::summary_counts_text(ExamJudge::summarize(results_)), &dialog);
    counts->setObjectName(QStringLiteral("summaryCounts"));
    counts->setStyleSheet(QStringLiteral("color: #888; font-size: 12px;"));
    layout->addWidget(counts);

    auto* close_btn = new QPushButton(QStringLiteral("閉じる"), &dialog);
    close_btn->setFixedHeight(38);
    close_btn->setStyleSheet(dialog_button_style("#0f3460", "#16537e", 30));
    layout->addWidget(close_btn, 0, Qt::AlignHCenter);
    connect(close_btn, &QPushButton::clicked, &dialog, &QDialog::accept);

    dialog.exec();
}

bool ExamModeWidget::export_csv() {
    if (results_.empty()) {
        QMessageBox::warning(this, AppConfig::ERROR_TITLE,
                             QStringLiteral("出力する結果がありません"));
        return false;
    }
    const QString suggested =
        ExamResultsFile::suggested_path(config_file_, student_id_, QDir::currentPath());
    const QString path =
        environment_.ask_save_path(this, QStringLiteral("CSV保存"), suggested, CSV_FILTER);
    if (path.isEmpty()) return false;

    // The record says which exam and tolerance the rows were judged under, which the results file
    // tells only for its first export.
    ExamRecord record = ExamRecord::for_exam(config_data_);
    record.started_at = started_at_;
    record.exported_at = environment_.now();
    record.config_file = QFileInfo(config_file_).fileName();
    record.estimator = QString::fromLatin1(estimator_name(estimator()));
    record.student_id = student_id_;
    record.items = results_;
    record.motions = item_motions_;
    // The suggested file is the configuration itself when the student number equals its name.
    if (const std::optional<QString> error =
            ExamResultsFile::append(path, record, ExamResultsFile::LOCK_WAIT_MS, config_file_)) {
        QMessageBox::warning(this, AppConfig::ERROR_TITLE,
                             QStringLiteral("保存に失敗しました:\n") + *error);
        return false;
    }
    has_unsaved_results_ = false;
    QMessageBox::information(this, QStringLiteral("完了"),
                             QStringLiteral("CSVを保存しました:\n") + path);
    return true;
}

bool ExamModeWidget::_offer_export() {
    // Pressing Escape in this box counts as Cancel, so it keeps the screen open.
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, QStringLiteral("確認"), QStringLiteral("試験結果をCSV出力しますか？"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::No) return true;
    // Given up in the file dialog or failed: the results are still only
    // here, so the screen stays with them rather than dropping them.
    if (answer == QMessageBox::Yes) return export_csv();
    return false;
}

void ExamModeWidget::on_exit() {
    // The test is for records, not for the unsaved flag, so leaving asks even after an export. The
    // frame loop and countdown are stopped before the signal, so they are no longer running when
    // its receiver reacts.
    if (!results_.empty() && !_offer_export()) return;
    stop();
    emit exit_requested();
}

bool ExamModeWidget::confirm_close() {
    // After a successful export, or before the first record, the window closes without a question.
    // Answering No lets it close but leaves the flag set, since nothing was saved.
    if (!has_unsaved_results_) return true;
    return _offer_export();
}
