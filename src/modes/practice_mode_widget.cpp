/*
 * Adds lifting-thrusting practice to the pausable screen: a checkable button and two spin boxes
 * that set a target amplitude and frequency. Every change of these controls, and every change of
 * estimator, ends in _apply_lift_thrust_target, which reads the widgets afresh and passes the
 * motion panel a target or none. The widgets themselves are thus the only state kept here. Each
 * override calls its base version first, because it builds on what that one has set up.
 */
#include "modes/practice_mode_widget.h"

#include <utility>

#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui_components/motion_panel.h"

namespace {
// Lifting-thrusting as taught: strokes of a few millimetres, once to a few
// times a second.
constexpr double MIN_AMPLITUDE_MM = 1.0;
constexpr double MAX_AMPLITUDE_MM = 10.0;
constexpr double MIN_FREQUENCY_HZ = 0.5;
constexpr double MAX_FREQUENCY_HZ = 3.0;
}  // namespace

PracticeModeWidget::PracticeModeWidget(Camera* camera, const ModeSettings& settings,
                                       QWidget* parent, QRPairTracker::Clock detector_clock)
    : PausableModeWidget(camera, settings, TITLE, parent, std::move(detector_clock)) {
    // Called here and not in the base constructor, where virtual calls would not yet reach this
    // class's overrides.
    init();
}

void PracticeModeWidget::setup_ui() {
    PausableModeWidget::setup_ui();
    // Supplies the starting values below, so the spin boxes open on the target type's own
    // defaults.
    const LiftThrustTarget defaults;
    lift_thrust_controls_ = new QFrame(control_panel());
    auto* layout = new QVBoxLayout(lift_thrust_controls_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    lift_thrust_btn_ = new QPushButton(QStringLiteral("提插練習"), lift_thrust_controls_);
    lift_thrust_btn_->setCheckable(true);
    lift_thrust_btn_->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #0f3460; border: 1px solid #16537e; border-radius: 6px;"
        " padding: 8px; font-size: 14px; font-weight: bold; }"
        "QPushButton:hover { background-color: #16537e; }"
        "QPushButton:checked { background-color: #1b5e20; border-color: #2e7d32; }"));
    layout->addWidget(lift_thrust_btn_);
    auto* form = new QFormLayout();
    form->setContentsMargins(0, 0, 0, 0);
    amplitude_spin_ = new QDoubleSpinBox(lift_thrust_controls_);
    amplitude_spin_->setRange(MIN_AMPLITUDE_MM, MAX_AMPLITUDE_MM);
    amplitude_spin_->setSingleStep(0.5);
    amplitude_spin_->setDecimals(1);
    amplitude_spin_->setSuffix(QStringLiteral(" mm"));
    // Set after the range and the decimals, since a spin box clamps and rounds a value by those in
    // force at the time.
    amplitude_spin_->setValue(defaults.amplitude_mm);
    frequency_spin_ = new QDoubleSpinBox(lift_thrust_controls_);
    frequency_spin_->setRange(MIN_FREQUENCY_HZ, MAX_FREQUENCY_HZ);
    frequency_spin_->setSingleStep(0.1);
    frequency_spin_->setDecimals(1);
    frequency_spin_->setSuffix(QStringLiteral(" Hz"));
    frequency_spin_->setValue(defaults.frequency_hz);
    form->addRow(QStringLiteral("目標振幅"), amplitude_spin_);
    form->addRow(QStringLiteral("目標頻度"), frequency_spin_);
    layout->addLayout(form);
    // Goes below the pause and resume buttons, into the layout that the base setup_ui gave the
    // control panel.
    control_panel()->layout()->addWidget(lift_thrust_controls_);
}

void PracticeModeWidget::connect_signals() {
    PausableModeWidget::connect_signals();
    connect(lift_thrust_btn_, &QPushButton::toggled, this,
            &PracticeModeWidget::_apply_lift_thrust_target);
    // The slot takes no argument, so the new value in the signal is dropped and both boxes are
    // read together.
    connect(amplitude_spin_, &QDoubleSpinBox::valueChanged, this,
            &PracticeModeWidget::_apply_lift_thrust_target);
    connect(frequency_spin_, &QDoubleSpinBox::valueChanged, this,
            &PracticeModeWidget::_apply_lift_thrust_target);
}

void PracticeModeWidget::_estimator_changed() {
    PausableModeWidget::_estimator_changed();
    const bool precise = estimator() == Estimator::precise;
    lift_thrust_controls_->setVisible(precise);
    // Leaving the precise estimator switches the practice off for good: coming back shows the
    // button unchecked, with the chosen numbers kept.
    if (!precise) lift_thrust_btn_->setChecked(false);
    // Needed even after setChecked, which emits nothing when the button was already unchecked.
    _apply_lift_thrust_target();
}

void PracticeModeWidget::_apply_lift_thrust_target() {
    // Turning a spin box while the button is off therefore sets no target; its value counts once
    // the button is checked.
    if (!lift_thrust_btn_->isChecked()) {
        motion_panel()->set_lift_thrust_target(std::nullopt);
        return;
    }
    motion_panel()->set_lift_thrust_target(
        LiftThrustTarget{amplitude_spin_->value(), frequency_spin_->value()});
}
