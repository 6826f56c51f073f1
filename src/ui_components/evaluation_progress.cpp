/*
 * Drives a countdown from a repeating timer and shows it as a bar and a caption. A call to start()
 * resets the count and shows the widget, and _tick() then advances it until the duration is
 * reached, hides the widget and emits the signal.
 */
#include "ui_components/evaluation_progress.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "ui_components/display_math.h"

EvaluationProgress::EvaluationProgress(double duration_sec, QWidget* parent)
    : QWidget(parent), duration_sec_(duration_sec), duration_ms_(duration_sec * 1000.0) {
    setup_ui();
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &EvaluationProgress::_tick);
    // An explicitly hidden child stays hidden when its parent is shown, so nothing appears before
    // start().
    hide();
}

void EvaluationProgress::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    label_ = new QLabel(QStringLiteral("評価中..."), this);
    label_->setAlignment(Qt::AlignCenter);
    label_->setStyleSheet("font-size: 16px; font-weight: bold; color: #ffcc00;");
    layout->addWidget(label_);

    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(20);
    progress_->setStyleSheet(
        "QProgressBar { background-color: #1a1a2e; border: 2px solid #333; border-radius: 10px; }"
        "QProgressBar::chunk { background-color: #ffcc00; border-radius: 8px; }");
    layout->addWidget(progress_);
}

void EvaluationProgress::start() {
    elapsed_ms_ = 0;
    progress_->setValue(0);
    show();
    // Starting an active timer restarts its interval, so a rerun also gets a full first tick.
    timer_->start(TICK_MS);
}

void EvaluationProgress::stop() {
    timer_->stop();
    hide();
}

void EvaluationProgress::_tick() {
    elapsed_ms_ += TICK_MS;
    progress_->setValue(countdown_bar_value(elapsed_ms_, duration_ms_));
    const double remaining = countdown_remaining_sec(elapsed_ms_, duration_ms_);
    label_->setText(QStringLiteral("評価中... %1秒")
                        .arg(QString::fromStdString(format_one_decimal(remaining))));
    // The test is "at least" because the duration need not be a multiple of the tick: 120 ms ends
    // on the third tick, at 150.
    if (elapsed_ms_ >= duration_ms_) {
        // Hidden before the signal, so that no frame handled by its receivers
        // is counted into the finished evaluation.
        timer_->stop();
        hide();
        // Emitted last, so a receiver that calls start() directly is not undone by the lines
        // above.
        emit evaluation_complete();
    }
}
