// The practice mode screen: the live picture with the measurement overlay,
// the depth and angle read-out without a target, the marker status and a
// pause that freezes the picture. With the precise estimator it also offers
// lifting-thrusting practice against a chosen amplitude and frequency.
#pragma once

#include "modes/pausable_mode_widget.h"

class QDoubleSpinBox;
class QFrame;
class QPushButton;

class PracticeModeWidget final : public PausableModeWidget {
    Q_OBJECT

  public:
    static inline const QString TITLE = QStringLiteral("練習モード");

    PracticeModeWidget(Camera* camera, const ModeSettings& settings, QWidget* parent = nullptr,
                       QRPairTracker::Clock detector_clock = QRPairTracker::monotonic_seconds);

    // The lifting-thrusting controls, shown with the precise estimator only.
    QFrame* lift_thrust_controls() const { return lift_thrust_controls_; }
    QPushButton* lift_thrust_btn() const { return lift_thrust_btn_; }
    QDoubleSpinBox* amplitude_spin() const { return amplitude_spin_; }
    QDoubleSpinBox* frequency_spin() const { return frequency_spin_; }

  protected:
    void setup_ui() override;
    void connect_signals() override;
    void _estimator_changed() override;

  private:
    void _apply_lift_thrust_target();

    QFrame* lift_thrust_controls_ = nullptr;
    QPushButton* lift_thrust_btn_ = nullptr;
    QDoubleSpinBox* amplitude_spin_ = nullptr;
    QDoubleSpinBox* frequency_spin_ = nullptr;
};
