// orvelin-soak: runs the real main window on the simulated camera for a
// bounded time and drives it the way a user would, cycling through practice
// mode, test mode and a full three-item exam (evaluate, answer the result
// dialogs, correct one result by hand, finish, export, leave), returning home
// between modes. Every few seconds it records the elapsed time, the mode, the
// process's resident memory, its CPU share and the status bar's frame count,
// one CSV line each, so that a long run shows leaks and frame-rate drops.
//
// The mode setup dialogs are replaced by fixed settings and the exam's save
// prompt by a file in a temporary folder, so nothing waits for a person. The
// message boxes and dialogs that the exam flow opens are answered by polling
// the active modal widget, as a user would click them. A watchdog thread ends
// the process with a non-zero code when the event loop stops turning or the
// script stops advancing.
//
// The camera may also be one of 1280 x 720 sensor noise (a covered lens in a
// dark room), the engine the precise one, and the measurement may be made on
// the screen's own thread as before the screens measured in the background;
// the log then gives how long each tick held the screen's thread.
//
// Exit codes: 0 the run completed; 1 something unexpected happened (a dialog
// nobody expects, a failed export, a camera error); 2 bad options; 3 stuck.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include "camera_utils/scripted_camera_factory.h"
#include "camera_utils/simulated_camera.h"
#include "detector/estimator.h"
#include "detector/needle_detector_test_access.h"
#include "main/app_config.h"
#include "main/home_screen.h"
#include "main/main_window.h"
#include "main/mode_registry.h"
#include "modes/exam_mode_widget.h"
#include "modes/practice_mode_widget.h"
#include "modes/test_mode_widget.h"
#include "ui_components/header_bar.h"
#include "ui_components/status_bar.h"

namespace {

constexpr int EXIT_ANOMALY = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_STUCK = 3;

constexpr int STEP_INTERVAL_MS = 100;
// The event loop must come round at least this often; a camera probe or a
// scene build blocks it for a second or two at most.
constexpr double HEARTBEAT_LIMIT_S = 30.0;
// Longest wait for anything the script expects to happen next (a screen to
// appear, a countdown to end, a dialog to close), beyond planned visit time.
constexpr double STEP_BUDGET_S = 60.0;
// How long the exam waits for the needle to be seen before it evaluates
// anyway (the simulated needle is absent for the first seconds of its loop).
constexpr double NEEDLE_WAIT_S = 10.0;
constexpr double HOME_SETTLE_S = 1.0;

const QString STUDENT_ID = QStringLiteral("SOAK-0001");

struct Options {
    double minutes = 10.0;
    double cycle_seconds = 20.0;
    double sample_seconds = 2.0;
    QString out;
    QString results;
    bool literal_qr = false;
    bool one_core = false;
    bool practice_only = false;
    bool noise_camera = false;
    Estimator estimator = Estimator::standard;
    bool on_gui_thread = false;
    bool help = false;
};

// No value and a message in `error` for options that make no sense; for
// --help the options say so and `error` holds the help text.
std::optional<Options> parse_options(const QStringList& arguments, QString* error) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Drives the ORVELIN main window on the simulated camera for a bounded time and "
        "records memory and frame rate as CSV."));
    parser.addHelpOption();
    const QCommandLineOption minutes(QStringLiteral("minutes"),
                                     QStringLiteral("Run time in minutes (default 10)."),
                                     QStringLiteral("minutes"), QStringLiteral("10"));
    const QCommandLineOption cycle(
        QStringLiteral("cycle-seconds"),
        QStringLiteral("Seconds each of practice and test mode stays open per cycle (default 20); "
                       "the exam takes as long as its three items need."),
        QStringLiteral("seconds"), QStringLiteral("20"));
    const QCommandLineOption sample(QStringLiteral("sample-seconds"),
                                    QStringLiteral("Seconds between two CSV lines (default 2)."),
                                    QStringLiteral("seconds"), QStringLiteral("2"));
    const QCommandLineOption out(QStringLiteral("out"),
                                 QStringLiteral("Write the CSV to this file (default stdout)."),
                                 QStringLiteral("file"));
    const QCommandLineOption results(
        QStringLiteral("results"),
        QStringLiteral("Append the exam results to this file (default a temporary one)."),
        QStringLiteral("file"));
    const QCommandLineOption literal(QStringLiteral("literal-qr"),
                                     QStringLiteral("Make the engine use the literal "
                                                    "detect-and-decode QR calls."));
    const QCommandLineOption one_core(QStringLiteral("one-core"),
                                      QStringLiteral("Keep the engine's frame step on one core."));
    const QCommandLineOption mode(QStringLiteral("mode"),
                                  QStringLiteral("'cycle' (default) or 'practice' (practice mode "
                                                 "alone for the whole run)."),
                                  QStringLiteral("mode"), QStringLiteral("cycle"));
    const QCommandLineOption camera(
        QStringLiteral("camera"),
        QStringLiteral("'simulated' (default) or 'noise' (1280 x 720 frames of sensor noise)."),
        QStringLiteral("camera"), QStringLiteral("simulated"));
    const QCommandLineOption estimator(QStringLiteral("estimator"),
                                       QStringLiteral("'standard' (default) or 'precise'."),
                                       QStringLiteral("estimator"), QStringLiteral("standard"));
    const QCommandLineOption on_gui_thread(
        QStringLiteral("on-gui-thread"),
        QStringLiteral("Measure each frame on the screen's own thread, not in the background."));
    parser.addOptions({minutes, cycle, sample, out, results, literal, one_core, mode, camera,
                       estimator, on_gui_thread});
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    Options options;
    if (parser.isSet(QStringLiteral("help"))) {
        *error = parser.helpText();
        options.help = true;
        return options;
    }
    const auto positive = [&](const QCommandLineOption& option, double* value) {
        bool ok = false;
        const double read = parser.value(option).toDouble(&ok);
        if (!ok || !(read > 0.0)) {
            *error = QStringLiteral("--%1 needs a positive number").arg(option.names().first());
            return false;
        }
        *value = read;
        return true;
    };
    if (!positive(minutes, &options.minutes) || !positive(cycle, &options.cycle_seconds) ||
        !positive(sample, &options.sample_seconds)) {
        return std::nullopt;
    }
    options.out = parser.value(out);
    options.results = parser.value(results);
    options.literal_qr = parser.isSet(literal);
    options.one_core = parser.isSet(one_core);
    const QString mode_name = parser.value(mode);
    if (mode_name != QLatin1String("cycle") && mode_name != QLatin1String("practice")) {
        *error = QStringLiteral("--mode is 'cycle' or 'practice'");
        return std::nullopt;
    }
    options.practice_only = mode_name == QLatin1String("practice");
    const QString camera_name = parser.value(camera);
    if (camera_name != QLatin1String("simulated") && camera_name != QLatin1String("noise")) {
        *error = QStringLiteral("--camera is 'simulated' or 'noise'");
        return std::nullopt;
    }
    options.noise_camera = camera_name == QLatin1String("noise");
    const std::optional<Estimator> chosen =
        estimator_from_name(parser.value(estimator).toStdString());
    if (!chosen) {
        *error = QStringLiteral("--estimator is 'standard' or 'precise'");
        return std::nullopt;
    }
    options.estimator = *chosen;
    options.on_gui_thread = parser.isSet(on_gui_thread);
    return options;
}

// VmRSS of /proc/self/status, in kB.
long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

// The system's one-minute load average: frame rates mean little without it
// on a shared machine.
double load_average() {
    std::ifstream loadavg("/proc/loadavg");
    double load = -1.0;
    loadavg >> load;
    return load;
}

// User plus system CPU time of the process, in seconds.
double cpu_seconds() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    // The command name may hold blanks; the fields after it are plain.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return 0.0;
    std::istringstream fields(line.substr(close + 2));
    std::string skip;
    for (int field = 3; field < 14; ++field) fields >> skip;
    double utime = 0.0;
    double stime = 0.0;
    fields >> utime >> stime;
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double monotonic_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Ends the process when the GUI thread stops answering or the script stops
// advancing. A thread of its own, since a blocked event loop runs no timer.
class Watchdog {
  public:
    explicit Watchdog(std::FILE* out) : out_(out), heartbeat_(monotonic_s()) {
        expect_within(STEP_BUDGET_S, "starting");
        thread_ = std::thread([this] { _watch(); });
    }
    ~Watchdog() {
        stopping_ = true;
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void beat() { heartbeat_ = monotonic_s(); }
    // The script must make its next move within `seconds`; `what` names the wait.
    void expect_within(double seconds, const char* what) {
        waiting_for_ = what;
        deadline_ = monotonic_s() + seconds;
    }

  private:
    void _watch() {
        while (!stopping_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const double now = monotonic_s();
            const char* reason = nullptr;
            if (now - heartbeat_ > HEARTBEAT_LIMIT_S) reason = "the event loop stopped turning";
            if (now > deadline_) reason = "the script stopped advancing";
            if (reason == nullptr) continue;
            std::fprintf(stderr, "soak: stuck: %s while %s\n", reason, waiting_for_.load());
            std::fflush(out_);
            std::fflush(stderr);
            // Nothing on the GUI thread can be trusted to unwind now.
            std::_Exit(EXIT_STUCK);
        }
    }

    std::FILE* out_;
    std::atomic<double> heartbeat_;
    std::atomic<double> deadline_{0.0};
    std::atomic<const char*> waiting_for_{""};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// How long each tick of a screen's frame timer holds the screen's thread:
// from the timer's event, which comes before the screen's frame step, to a
// slot connected after that step.
class TickTimes : public QObject {
  public:
    void follow(QTimer* timer) {
        if (timer == nullptr || timer == followed_) return;
        followed_ = timer;
        timer->installEventFilter(this);
        connect(timer, &QTimer::timeout, this, [this] {
            if (started_) ticks_ms_.push_back(static_cast<double>(clock_.nsecsElapsed()) / 1e6);
            started_ = false;
        });
    }

    // "N ticks: median a ms, 95th percentile b ms, longest c ms".
    QString summary() const {
        if (ticks_ms_.empty()) return QStringLiteral("no ticks");
        std::vector<double> sorted = ticks_ms_;
        std::sort(sorted.begin(), sorted.end());
        const auto at = [&sorted](double q) {
            return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
        };
        return QStringLiteral("%1 ticks: median %2 ms, 95th percentile %3 ms, longest %4 ms")
            .arg(sorted.size())
            .arg(at(0.5), 0, 'f', 2)
            .arg(at(0.95), 0, 'f', 2)
            .arg(sorted.back(), 0, 'f', 1);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == followed_ && event->type() == QEvent::Timer) {
            started_ = true;
            clock_.start();
        }
        return false;
    }

  private:
    QPointer<QTimer> followed_;
    QElapsedTimer clock_;
    bool started_ = false;
    std::vector<double> ticks_ms_;
};

enum class Mode { home, practice, test, exam };

const char* mode_name(Mode mode) {
    switch (mode) {
        case Mode::practice:
            return "practice";
        case Mode::test:
            return "test";
        case Mode::exam:
            return "exam";
        case Mode::home:
            break;
    }
    return "home";
}

// The script, advanced by a 100 ms timer that keeps running inside the
// dialogs' nested event loops. Every button press is posted rather than made
// inside the timer's slot: a press may open a modal dialog, and a timer whose
// slot is still running does not fire in the dialog's event loop.
class SoakDriver : public QObject {
  public:
    SoakDriver(MainWindow& window, const Options& options, std::FILE* out, Watchdog& watchdog)
        : window_(window), options_(options), out_(out), watchdog_(watchdog) {
        connect(&step_timer_, &QTimer::timeout, this, [this] { _step(); });
        connect(&sample_timer_, &QTimer::timeout, this, [this] { _sample(); });
    }

    void start() {
        clock_.start();
        deadline_s_ = options_.minutes * 60.0;
        last_cpu_s_ = cpu_seconds();
        std::fputs("elapsed_s,cycle,mode,mode_age_s,rss_kb,cpu_pct,fps,paused,widgets,load1\n",
                   out_);
        std::fflush(out_);
        _enter(Mode::home, STEP_BUDGET_S, "waiting for the home screen");
        step_timer_.start(STEP_INTERVAL_MS);
        sample_timer_.start(static_cast<int>(options_.sample_seconds * 1000.0));
    }

    int exit_code() const { return anomalies_ > 0 ? EXIT_ANOMALY : 0; }

  private:
    double _elapsed() const { return static_cast<double>(clock_.elapsed()) / 1000.0; }
    double _mode_age() const { return _elapsed() - mode_started_s_; }

    void _log(const QString& text) const {
        std::fprintf(stderr, "soak: %7.1f s  %s\n", _elapsed(), text.toLocal8Bit().constData());
    }

    void _anomaly(const QString& text) {
        ++anomalies_;
        _log(QStringLiteral("UNEXPECTED: ") + text);
    }

    void _enter(Mode mode, double budget_s, const char* waiting_for) {
        mode_ = mode;
        mode_started_s_ = _elapsed();
        phase_started_s_ = mode_started_s_;
        watchdog_.expect_within(budget_s, waiting_for);
    }

    void _advanced(double budget_s, const char* waiting_for) {
        phase_started_s_ = _elapsed();
        watchdog_.expect_within(budget_s, waiting_for);
    }

    // Posts a click, so that a dialog it opens runs outside the step slot.
    void _press(QAbstractButton* button) {
        if (button == nullptr) return;
        press_pending_ = true;
        QTimer::singleShot(0, this, [this, guarded = QPointer<QAbstractButton>(button)] {
            press_pending_ = false;
            if (guarded) guarded->click();
        });
    }

    ModeScreen* _screen() const {
        ModeScreen* screen = window_.current_mode_widget();
        if (screen == nullptr || window_.stack()->currentWidget() != screen) return nullptr;
        return screen;
    }

    void _step() {
        watchdog_.beat();
        if (press_pending_ || finished_) return;
        if (QWidget* modal = QApplication::activeModalWidget()) {
            if (modal != answered_modal_) _answer(modal);
            return;
        }
        switch (mode_) {
            case Mode::home:
                _step_home();
                break;
            case Mode::practice:
            case Mode::test:
                _step_live_mode();
                break;
            case Mode::exam:
                _step_exam();
                break;
        }
    }

    void _step_home() {
        if (launched_ != Mode::home) {
            // A mode button was pressed: wait for its screen.
            if (_screen() == nullptr) return;
            if (!qr_path_reported_) _report_qr_path();
            if (auto* frames = dynamic_cast<BaseModeWidget*>(_screen())) {
                tick_times_.follow(frames->camera_timer());
            }
            const Mode mode = launched_;
            launched_ = Mode::home;
            exam_ = {};
            const double visit = mode == Mode::exam ? 0.0 : _visit_seconds();
            _enter(mode, visit + STEP_BUDGET_S, "running a mode");
            visit_s_ = visit;
            _log(QStringLiteral("%1 mode started").arg(QLatin1String(mode_name(mode))));
            return;
        }
        if (window_.current_mode_widget() != nullptr) return;
        HomeScreen* home = window_.home_screen();
        // The probe has run and the preview is live: the home screen is settled.
        if (window_.stack()->currentWidget() != home || home->preview_camera() == nullptr) return;
        if (_mode_age() < HOME_SETTLE_S) return;

        // A run ends between two modes, and never before one whole cycle.
        const bool whole_cycle_done = options_.practice_only || visits_ >= 3;
        if (_elapsed() >= deadline_s_ && whole_cycle_done) {
            _finish();
            return;
        }
        Mode next = Mode::practice;
        if (!options_.practice_only) {
            next = next_in_cycle_;
            next_in_cycle_ = next == Mode::practice ? Mode::test
                             : next == Mode::test   ? Mode::exam
                                                    : Mode::practice;
            if (next == Mode::practice && visits_ > 0) ++cycle_;
        }
        ++visits_;
        launched_ = next;
        _advanced(STEP_BUDGET_S, "launching a mode");
        _press(next == Mode::practice ? home->practice_btn()
               : next == Mode::test   ? home->test_btn()
                                      : home->exam_btn());
    }

    // A practice-only run stays in practice mode until the time is up.
    double _visit_seconds() const {
        if (!options_.practice_only) return options_.cycle_seconds;
        return std::max(0.0, deadline_s_ - _elapsed());
    }

    // Practice and test: the protractor on and off, a pause and a resume, a
    // few new targets in test mode, then the exit button.
    void _step_live_mode() {
        auto* screen = dynamic_cast<PausableModeWidget*>(_screen());
        if (screen == nullptr) {
            _check_back_home();
            return;
        }
        if (leaving_) return;
        const double fraction = visit_s_ > 0.0 ? _mode_age() / visit_s_ : 1.0;
        if (options_.practice_only) {
            // A frame-rate measurement: nothing may interrupt the frames.
            if (fraction >= 1.0) _leave(screen->header());
            return;
        }
        const auto due = [&](int action, double at) {
            if (live_actions_done_ > action || fraction < at) return false;
            live_actions_done_ = action + 1;
            return true;
        };
        if (due(0, 0.2)) {
            _press(screen->header()->protractor_btn());
        } else if (due(1, 0.3)) {
            _press(screen->pause_btn());
        } else if (due(2, 0.4)) {
            _press(screen->resume_btn());
            resumed_at_s_ = _elapsed();
        } else if (due(3, 0.5)) {
            _press(screen->header()->protractor_btn());
        } else if (due(4, 0.6)) {
            if (auto* test = dynamic_cast<TestModeWidget*>(screen)) _press(test->next_btn());
        } else if (due(5, 0.8)) {
            if (auto* test = dynamic_cast<TestModeWidget*>(screen)) _press(test->next_btn());
        } else if (fraction >= 1.0) {
            _leave(screen->header());
        }
    }

    void _leave(HeaderBar* header) {
        leaving_ = true;
        live_actions_done_ = 0;
        _advanced(STEP_BUDGET_S, "leaving a mode");
        _press(header->exit_btn());
    }

    // Back on the home screen once the mode screen has gone.
    void _check_back_home() {
        if (window_.current_mode_widget() != nullptr) return;
        if (!leaving_) _anomaly(QStringLiteral("the mode screen went away by itself"));
        leaving_ = false;
        _log(QStringLiteral("back home"));
        _enter(Mode::home, STEP_BUDGET_S, "waiting for the home screen");
    }

    // One exam: wait for the needle, evaluate, move on; after the last item
    // export and leave. The dialogs in between are answered by `_answer`.
    void _step_exam() {
        auto* screen = dynamic_cast<ExamModeWidget*>(_screen());
        if (screen == nullptr) {
            _check_back_home();
            return;
        }
        if (leaving_) return;
        if (screen->csv_btn()->isVisible()) {
            if (!exam_.exported) {
                exam_.exported = true;
                _advanced(STEP_BUDGET_S, "exporting the exam");
                _press(screen->csv_btn());
            } else {
                if (screen->has_unsaved_results()) _anomaly(QStringLiteral("export did not save"));
                ++exams_;
                _leave(screen->header());
            }
            return;
        }
        if (screen->next_btn()->isVisible()) {
            _log(QStringLiteral("item %1 judged").arg(screen->current_item_index() + 1));
            _advanced(STEP_BUDGET_S, "moving to the next item");
            _press(screen->next_btn());
            return;
        }
        QPushButton* evaluate = screen->evaluate_btn();
        if (!evaluate->isVisible() || !evaluate->isEnabled()) return;  // counting down
        const bool needle_seen =
            screen->status_bar()->needle_status()->text().contains(QStringLiteral("✓"));
        if (!needle_seen && _elapsed() - phase_started_s_ < NEEDLE_WAIT_S) return;
        ++evaluations_;
        _log(QStringLiteral("evaluating item %1%2")
                 .arg(screen->current_item_index() + 1)
                 .arg(needle_seen ? QString() : QStringLiteral(" (needle not seen)")));
        _advanced(STEP_BUDGET_S, "evaluating an item");
        _press(evaluate);
    }

    void _answer(QWidget* modal) {
        answered_modal_ = modal;
        const QString title = modal->windowTitle();
        watchdog_.expect_within(STEP_BUDGET_S, "answering a dialog");
        auto* exam = dynamic_cast<ExamModeWidget*>(window_.current_mode_widget());
        if (title == QStringLiteral("評価完了")) {
            // The second item of every exam is corrected by hand.
            const bool correct = exam != nullptr && exam->current_item_index() == 1;
            _click(modal, correct ? QStringLiteral("結果を修正") : QStringLiteral("OK"));
        } else if (title == QStringLiteral("結果を手動入力")) {
            _click(modal, QStringLiteral("確定"));
        } else if (title == QStringLiteral("試験終了")) {
            _click(modal, QStringLiteral("閉じる"));
        } else if (title == QStringLiteral("修正完了") || title == QStringLiteral("完了")) {
            _click_standard(modal, QMessageBox::Ok);
        } else if (title == QStringLiteral("確認")) {
            const bool unsaved = exam != nullptr && exam->has_unsaved_results();
            _click_standard(modal, unsaved ? QMessageBox::Yes : QMessageBox::No);
        } else if (title == QStringLiteral("エラー") && _is_no_needle_warning(modal)) {
            // The needle was out of sight for the whole countdown: evaluate again.
            ++no_needle_warnings_;
            _click_standard(modal, QMessageBox::Ok);
        } else {
            _anomaly(QStringLiteral("dialog \"%1\": %2").arg(title, _message_text(modal)));
            if (title == QStringLiteral("カメラエラー")) {
                _click(modal, QStringLiteral("終了"));
            } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                QTimer::singleShot(0, dialog, &QDialog::reject);
            } else {
                modal->close();
            }
        }
    }

    static QString _message_text(QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        return box != nullptr ? box->text() : QString();
    }

    static bool _is_no_needle_warning(QWidget* modal) {
        return _message_text(modal).startsWith(QStringLiteral("鍼が検出できませんでした"));
    }

    void _click(QWidget* modal, const QString& text) {
        for (QAbstractButton* button : modal->findChildren<QAbstractButton*>()) {
            if (button->text() == text) {
                _press(button);
                return;
            }
        }
        _anomaly(QStringLiteral("no button \"%1\" in \"%2\"").arg(text, modal->windowTitle()));
    }

    void _click_standard(QWidget* modal, QMessageBox::StandardButton which) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QAbstractButton* button = box != nullptr ? box->button(which) : nullptr;
        if (button == nullptr) {
            _anomaly(QStringLiteral("no standard button in \"%1\"").arg(modal->windowTitle()));
            return;
        }
        _press(button);
    }

    void _report_qr_path() {
        auto* screen = dynamic_cast<BaseModeWidget*>(window_.current_mode_widget());
        if (screen == nullptr) return;
        qr_path_reported_ = true;
        const bool literal = NeedleDetectorTestAccess::uses_literal_qr_calls(screen->detector());
        const bool two_cores = screen->frame_overlap() ||
                               NeedleDetectorTestAccess::uses_second_core(screen->detector());
        _log(QStringLiteral("engine QR calls: %1; cores: %2; estimator: %3; measured %4")
                 .arg(literal ? QStringLiteral("literal detect-and-decode")
                              : QStringLiteral("detection only"))
                 .arg(two_cores ? 2 : 1)
                 .arg(QLatin1String(estimator_name(screen->estimator()).data()))
                 .arg(screen->background_measurement() ? QStringLiteral("in the background")
                                                       : QStringLiteral("on the GUI thread")));
    }

    void _sample() {
        const double elapsed = _elapsed();
        const double cpu = cpu_seconds();
        const double cpu_pct = elapsed > last_sample_s_
                                   ? 100.0 * (cpu - last_cpu_s_) / (elapsed - last_sample_s_)
                                   : 0.0;
        last_cpu_s_ = cpu;
        last_sample_s_ = elapsed;

        // The status bar shows "FPS: --" until its first full second.
        QString fps;
        bool paused = false;
        const bool on_screen = mode_ != Mode::home && _screen() != nullptr;
        if (on_screen) {
            if (auto* bar = _screen()->findChild<StatusBar*>()) {
                if (!bar->fps_label()->text().endsWith(QStringLiteral("--"))) {
                    fps = QString::number(bar->fps());
                }
            }
            // A paused screen counts no frames, and the count of the second
            // after resuming still holds part of the pause.
            if (auto* live = dynamic_cast<PausableModeWidget*>(_screen())) {
                paused = live->is_paused() || elapsed - resumed_at_s_ < 2.0;
            }
        }
        std::fprintf(out_, "%.1f,%d,%s,%.1f,%ld,%.0f,%s,%d,%lld,%.2f\n", elapsed, cycle_,
                     mode_name(on_screen ? mode_ : Mode::home), on_screen ? _mode_age() : 0.0,
                     resident_kb(), cpu_pct, fps.toLatin1().constData(), paused ? 1 : 0,
                     static_cast<long long>(QApplication::allWidgets().size()), load_average());
        std::fflush(out_);
    }

    void _finish() {
        finished_ = true;
        // The final state, unless a sample has just been taken.
        if (_elapsed() - last_sample_s_ > 0.5) _sample();
        step_timer_.stop();
        sample_timer_.stop();
        _log(QStringLiteral("done: %1 cycles, %2 mode visits, %3 exams exported, %4 evaluations, "
                            "%5 no-needle retries, %6 unexpected events")
                 .arg(cycle_)
                 .arg(visits_)
                 .arg(exams_)
                 .arg(evaluations_)
                 .arg(no_needle_warnings_)
                 .arg(anomalies_));
        _log(QStringLiteral("screen thread per tick: ") + tick_times_.summary());
        watchdog_.expect_within(STEP_BUDGET_S, "closing the window");
        window_.close();
        QApplication::exit(exit_code());
    }

    struct ExamProgress {
        bool exported = false;
    };

    MainWindow& window_;
    const Options options_;
    std::FILE* out_;
    Watchdog& watchdog_;
    QTimer step_timer_;
    QTimer sample_timer_;
    QElapsedTimer clock_;
    double deadline_s_ = 0.0;

    Mode mode_ = Mode::home;
    Mode launched_ = Mode::home;
    Mode next_in_cycle_ = Mode::practice;
    double mode_started_s_ = 0.0;
    double phase_started_s_ = 0.0;
    double visit_s_ = 0.0;
    int live_actions_done_ = 0;
    bool leaving_ = false;
    bool press_pending_ = false;
    bool finished_ = false;
    bool qr_path_reported_ = false;
    QPointer<QWidget> answered_modal_;
    ExamProgress exam_;
    TickTimes tick_times_;

    int cycle_ = 1;
    int visits_ = 0;
    int exams_ = 0;
    int evaluations_ = 0;
    int no_needle_warnings_ = 0;
    int anomalies_ = 0;

    double resumed_at_s_ = -1e9;
    double last_cpu_s_ = 0.0;
    double last_sample_s_ = 0.0;
};

ExamConfig soak_exam_config() {
    ExamConfig config;
    config.items = {{1, 15.0, 90.0}, {2, 20.0, 60.0}, {3, 25.0, 70.0}};
    config.settings.insert(ExamConfig::KEY_EXAM_NAME, QStringLiteral("耐久試験"));
    config.settings.insert(ExamConfig::KEY_NEEDLE_LENGTH, QStringLiteral("40"));
    config.settings.insert(ExamConfig::KEY_TOLERANCE_DEPTH, QStringLiteral("5"));
    config.settings.insert(ExamConfig::KEY_TOLERANCE_ANGLE, QStringLiteral("5"));
    return config;
}

// How the soak's screens measure.
struct Measuring {
    Estimator estimator = Estimator::standard;
    bool overlap = false;
    bool background = true;
};

// A screen as `make` builds it, measuring as `measuring` says.
ModeRegistry::ScreenFactory measuring_as(ModeRegistry::ScreenFactory make, Measuring measuring) {
    return [make = std::move(make), measuring](Camera* camera,
                                               const ModeSettings& settings) -> ModeScreen* {
        ModeScreen* screen = make(camera, settings);
        if (auto* frames = dynamic_cast<BaseModeWidget*>(screen)) {
            frames->set_estimator(measuring.estimator);
            frames->set_frame_overlap(measuring.overlap);
            frames->set_background_measurement(measuring.background);
        }
        return screen;
    };
}

// The real screens behind setup "dialogs" that accept at once with fixed
// settings, and an exam that saves to `results_path` without asking.
ModeRegistry soak_modes(const QString& config_path, const QString& results_path,
                        Measuring measuring) {
    ModeRegistry modes;
    const auto fixed = [](ModeSettings settings) {
        return [settings](QWidget*) -> std::optional<ModeSettings> { return settings; };
    };
    ModeSettings practice;
    practice.needle_length = 40.0;
    ModeSettings test = practice;
    test.angle_level = QStringLiteral("中級");
    ModeSettings exam = practice;
    exam.config_file = config_path;
    exam.config_data = soak_exam_config();
    exam.student_id = STUDENT_ID;

    modes.practice = {fixed(practice),
                      measuring_as(ModeRegistry::screen<PracticeModeWidget>(), measuring)};
    modes.test = {fixed(test), measuring_as(ModeRegistry::screen<TestModeWidget>(), measuring)};
    modes.exam = {
        fixed(exam),
        measuring_as(
            [results_path](Camera* camera, const ModeSettings& settings) -> ModeScreen* {
                ExamModeWidget::Environment environment = ExamModeWidget::Environment::production();
                environment.ask_save_path = [results_path](QWidget*, const QString&, const QString&,
                                                           const QString&) { return results_path; };
                return new ExamModeWidget(camera, settings, std::move(environment));
            },
            measuring)};
    modes.open_config_editor = [](QWidget*) {};
    return modes;
}

// What a cheap webcam delivers with its lens covered in a dark room: sensor
// noise over the whole frame, a few different frames in a loop.
std::vector<cv::Mat> noise_frames() {
    constexpr int NOISE_FRAME_COUNT = 4;
    cv::RNG rng(0x0b5e55ed);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < NOISE_FRAME_COUNT; ++i) {
        cv::Mat frame(720, 1280, CV_8UC3);
        rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
        frames.push_back(frame);
    }
    return frames;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(AppConfig::APP_NAME);
    QFont font = QApplication::font();
    font.setPointSize(11);
    QApplication::setFont(font);

    QString error;
    const std::optional<Options> options = parse_options(QApplication::arguments(), &error);
    if (!options) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return EXIT_USAGE;
    }
    if (options->help) {
        std::fputs(error.toLocal8Bit().constData(), stdout);
        return 0;
    }

    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::fprintf(stderr, "soak: no temporary folder: %s\n",
                     scratch.errorString().toLocal8Bit().constData());
        return EXIT_ANOMALY;
    }
    const QString results_path = options->results.isEmpty()
                                     ? scratch.filePath(QStringLiteral("results.csv"))
                                     : options->results;

    std::FILE* out = stdout;
    if (!options->out.isEmpty()) {
        out = std::fopen(options->out.toLocal8Bit().constData(), "w");
        if (out == nullptr) {
            std::perror("soak: cannot write the CSV");
            return EXIT_USAGE;
        }
    }

    // Before any engine is built: the flag is read when a detector is made.
    if (options->literal_qr) NeedleDetectorTestAccess::force_literal_qr_calls(true);
    if (options->one_core) NeedleDetectorTestAccess::force_one_core(true);

    int code = EXIT_ANOMALY;
    {
        Watchdog watchdog(out);
        Measuring measuring;
        measuring.estimator = options->estimator;
        measuring.overlap = !options->one_core && SideWorker::second_core_available();
        measuring.background = !options->on_gui_thread;
        ScriptedCameraFactory noise;
        if (options->noise_camera) noise.attach(0, noise_frames());
        MainWindow window(
            options->noise_camera ? noise.factory() : make_simulated_camera_factory(),
            soak_modes(scratch.filePath(QStringLiteral("soak_exam.csv")), results_path, measuring),
            scratch.path());
        window.show();
        SoakDriver driver(window, *options, out, watchdog);
        driver.start();
        code = QApplication::exec();
        if (code == 0) code = driver.exit_code();
    }
    if (out != stdout) std::fclose(out);
    return code;
}
