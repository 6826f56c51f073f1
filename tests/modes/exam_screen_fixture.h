// Shared pieces of the exam screen tests: exam settings built in code, an
// environment with a fixed clock and a scripted save prompt, detection results
// with chosen raw values, a countdown driven tick by tick, and answering the
// real modal dialogs and message boxes the screen opens.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QDateTime>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QSpinBox>
#include <QString>
#include <QTextDocument>

#include "detector/detection_result.h"
#include "exam_files/exam_config.h"
#include "modes/exam_mode_widget.h"
#include "modes/mode_settings.h"
#include "support/modal_driver.h"
#include "support/sample_results.h"
#include "ui_components/evaluation_progress.h"

inline const QDateTime JUDGED_AT(QDate(2025, 4, 1), QTime(13, 5, 9));

inline ExamConfig exam_config(std::vector<ExamItem> items,
                              std::vector<std::pair<QString, QString>> settings = {}) {
    ExamConfig config;
    config.items = std::move(items);
    for (auto& [key, value] : settings) config.settings.insert(key, value);
    return config;
}

inline ModeSettings exam_settings(const ExamConfig& config,
                                  const QString& student_id = QStringLiteral("S001"),
                                  const QString& config_file = QString()) {
    ModeSettings settings;
    settings.needle_length = config.needle_length();
    settings.config_data = config;
    settings.student_id = student_id;
    if (!config_file.isEmpty()) settings.config_file = config_file;
    return settings;
}

// The outside world of one screen: what the clock says, what the save prompt
// answers (an empty text gives up) and what it was asked.
struct FakeWorld {
    struct Prompt {
        QString title;
        QString suggested_path;
        QString filter;
    };

    std::shared_ptr<QDateTime> now = std::make_shared<QDateTime>(JUDGED_AT);
    std::shared_ptr<std::deque<QString>> save_answers = std::make_shared<std::deque<QString>>();
    std::shared_ptr<std::vector<Prompt>> prompts = std::make_shared<std::vector<Prompt>>();

    ExamModeWidget::Environment environment(std::uint32_t seed = 1) const {
        auto clock = now;
        auto answers = save_answers;
        auto asked = prompts;
        return ExamModeWidget::Environment{
            [clock] { return *clock; },
            [answers, asked](QWidget*, const QString& title, const QString& suggested,
                             const QString& filter) {
                asked->push_back({title, suggested, filter});
                if (answers->empty()) return QString();
                QString answer = answers->front();
                answers->pop_front();
                return answer;
            },
            std::mt19937(seed),
            [] { return 0.0; },
        };
    }
};

// A frame in which the engine measured a needle with these raw values.
inline DetectionResult needle_frame(double raw_depth, double raw_angle) {
    DetectionResult result = no_needle();
    result.needle_detected = true;
    result.insertion_mm = static_cast<int>(raw_depth);
    result.angle = static_cast<int>(raw_angle);
    result.raw_insertion_mm = raw_depth;
    result.raw_angle = raw_angle;
    return result;
}

// One countdown tick, as its 50 ms timer would run it.
inline void countdown_tick(ExamModeWidget& screen) {
    QMetaObject::invokeMethod(screen.eval_progress(), "_tick", Qt::DirectConnection);
}

// Presses "評価する" and runs the countdown to its end, handing the screen one
// of `frames` before each tick (as the frame loop would) while any are left.
// The end of the countdown opens the dialogs that `driver` must answer.
inline void evaluate_with(ExamModeWidget& screen, const std::vector<DetectionResult>& frames) {
    screen.evaluate_btn()->click();
    std::size_t next = 0;
    for (int guard = 0; guard < 1000 && !screen.eval_progress()->isHidden(); ++guard) {
        if (next < frames.size()) screen.collect_evaluation_frame(frames[next++]);
        countdown_tick(screen);
    }
}

// Presses "評価する" and runs the screen's frame loop and the countdown tick
// by tick until the countdown has gone; returns the number of ticks.
inline int evaluate_through_frame_loop(ExamModeWidget& screen) {
    screen.evaluate_btn()->click();
    int ticks = 0;
    while (!screen.eval_progress()->isHidden() && ticks < 100) {
        screen.update_frame();
        countdown_tick(screen);
        ++ticks;
    }
    return ticks;
}

inline void evaluate_at(ExamModeWidget& screen, double raw_depth, double raw_angle) {
    evaluate_with(screen, {needle_frame(raw_depth, raw_angle)});
}

// What a message box said, as seen while answering it.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Answers a message box with `button`, keeping what it showed in `seen`.
inline ModalDriver::Action answer_box(QMessageBox::StandardButton button,
                                      std::vector<SeenBox>* seen = nullptr) {
    return [button, seen](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) {
            modal->close();
            return;
        }
        if (seen != nullptr) seen->push_back({box->windowTitle(), box->text(), box->icon()});
        if (QAbstractButton* chosen = box->button(button)) {
            chosen->click();
        } else {
            box->reject();
        }
    };
}

// The text a rich-text label shows, markup removed, paragraphs on lines.
inline QString plain_text(const QString& rich_text) {
    QTextDocument document;
    document.setHtml(rich_text);
    return document.toPlainText();
}

// Evaluates the current item at these raw values and closes the result with "OK".
inline void judge(ExamModeWidget& screen, double raw_depth, double raw_angle) {
    ModalDriver driver;
    driver.then_click(QStringLiteral("OK"));
    evaluate_at(screen, raw_depth, raw_angle);
    EXPECT_TRUE(driver.finished()) << "no result dialog";
}

// Presses "次の項目へ" past the last item and closes the summary.
inline void finish_after_last(ExamModeWidget& screen) {
    ModalDriver driver;
    driver.then_click(QStringLiteral("閉じる"));
    screen.next_btn()->click();
    EXPECT_TRUE(driver.finished()) << "no summary";
}
