// The countdown of one exam evaluation: a caption with the remaining seconds
// over a bar. It is visible exactly while an evaluation runs, which is how
// the exam screen knows which frames belong to the evaluation. Time is
// counted in timer ticks of a fixed 50 ms, not measured, so a busy event loop
// lengthens the evaluation but never changes its number of ticks.
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QTimer;

class EvaluationProgress : public QWidget {
    Q_OBJECT

  public:
    static constexpr int TICK_MS = 50;
    static constexpr double DEFAULT_DURATION_SEC = 5.0;

    explicit EvaluationProgress(double duration_sec = DEFAULT_DURATION_SEC,
                                QWidget* parent = nullptr);

    // Begins an evaluation from 0, also while one runs; the interrupted run
    // sends no signal.
    void start();
    // Breaks off a running evaluation without signalling.
    void stop();

    double duration_sec() const { return duration_sec_; }
    double duration_ms() const { return duration_ms_; }
    int elapsed_ms() const { return elapsed_ms_; }
    QTimer* timer() const { return timer_; }
    QLabel* label() const { return label_; }
    QProgressBar* progress() const { return progress_; }

  signals:
    void evaluation_complete();

  private slots:
    void _tick();

  private:
    void setup_ui();

    double duration_sec_;
    double duration_ms_;
    int elapsed_ms_ = 0;
    QTimer* timer_ = nullptr;
    QLabel* label_ = nullptr;
    QProgressBar* progress_ = nullptr;
};
