// How the needle moved, under the read-out of the screens that measure with
// the precise estimator: the live depth trace of the last ten seconds, the
// last insertion's speed and time and, when lifting-thrusting is practised,
// its amplitude, frequency and regularity against the chosen target.
//
// The panel only shows figures; the screen feeds the motion analysis and
// hands its results over. The texts are plain functions so that they can be
// checked without a screen.
#pragma once

#include <optional>

#include <QFrame>
#include <QString>

#include "detector/motion_analysis.h"

class DepthTrace;
class QLabel;

struct LiftThrustTarget {
    double amplitude_mm = 3.0;
    double frequency_hz = 1.0;
};

// How near a figure is to its aim, for its colour.
enum class Closeness { good, fair, poor };

class MotionPanel : public QFrame {
    Q_OBJECT

  public:
    static constexpr const char* COLOR_GOOD = "#81c784";
    static constexpr const char* COLOR_FAIR = "#ffd54f";
    static constexpr const char* COLOR_POOR = "#e57373";

    explicit MotionPanel(QWidget* parent = nullptr);

    DepthTrace* trace() const { return trace_; }
    QLabel* insertion_label() const { return insertion_label_; }
    QFrame* lift_thrust_box() const { return lift_thrust_box_; }
    QLabel* amplitude_label() const { return amplitude_label_; }
    QLabel* frequency_label() const { return frequency_label_; }
    QLabel* regularity_label() const { return regularity_label_; }

    // The last insertion, or none yet; `under_way` says one has started
    // and not yet stopped.
    void show_insertion(const std::optional<Insertion>& last, bool under_way);
    // Shows the lifting-thrusting figures against `target`, or hides them.
    void set_lift_thrust_target(const std::optional<LiftThrustTarget>& target);
    void show_lift_thrust(const std::optional<LiftThrustEpisode>& episode);
    std::optional<LiftThrustTarget> lift_thrust_target() const { return target_; }
    // Forgets the trace and the figures (a new measurement starts).
    void clear();

    static QString insertion_text(const std::optional<Insertion>& last, bool under_way);
    static QString amplitude_text(const std::optional<LiftThrustEpisode>& e,
                                  const LiftThrustTarget& target);
    static QString frequency_text(const std::optional<LiftThrustEpisode>& e,
                                  const LiftThrustTarget& target);
    static QString regularity_text(const std::optional<LiftThrustEpisode>& e);
    // Within 15 % of the aim is good, within 30 % fair.
    static Closeness closeness_to(double value, double aim);
    // A coefficient of variation under 10 % is good, under 20 % fair.
    static Closeness regularity_of(double cv);

  private:
    void _paint(QLabel* label, std::optional<Closeness> closeness);

    DepthTrace* trace_ = nullptr;
    QLabel* insertion_label_ = nullptr;
    QFrame* lift_thrust_box_ = nullptr;
    QLabel* amplitude_label_ = nullptr;
    QLabel* frequency_label_ = nullptr;
    QLabel* regularity_label_ = nullptr;
    std::optional<LiftThrustTarget> target_;
};
