/*
 * Puts a drawn target on the pausable screen. start and the next button both lead to
 * generate_new_target, which draws from picker_, remembers the pair and passes it to the metrics
 * panel, and the depth alone to the motion trace. Until the first start both remembered values are
 * empty.
 */
#include "modes/test_mode_widget.h"

#include <utility>

#include <QPushButton>
#include <QVBoxLayout>

#include "modes/angle_levels.h"
#include "ui_components/action_button_panel.h"
#include "ui_components/depth_trace.h"
#include "ui_components/metrics_panel.h"
#include "ui_components/motion_panel.h"

TestModeWidget::TestModeWidget(Camera* camera, const ModeSettings& settings, QWidget* parent)
    : TestModeWidget(camera, settings, TargetPicker(), parent) {}

TestModeWidget::TestModeWidget(Camera* camera, const ModeSettings& settings, TargetPicker picker,
                               QWidget* parent, QRPairTracker::Clock detector_clock)
    : PausableModeWidget(camera, settings, TITLE, parent, std::move(detector_clock)),
      picker_(std::move(picker)) {
    // Runs setup_ui and connect_signals as overridden here, which a call from the base constructor
    // could not reach.
    init();
}

void TestModeWidget::setup_ui() {
    PausableModeWidget::setup_ui();
    action_panel_ = new ActionButtonPanel(this);
    next_btn_ = action_panel_->add_button(QStringLiteral("next"), QStringLiteral("次の問題へ"),
                                          QStringLiteral("primary"));
    // Added after the base panels, so the button stands below the pause controls.
    side_panel()->addWidget(action_panel_);
}

void TestModeWidget::connect_signals() {
    PausableModeWidget::connect_signals();
    connect(next_btn_, &QPushButton::clicked, this, &TestModeWidget::generate_new_target);
}

void TestModeWidget::start() {
    PausableModeWidget::start();
    generate_new_target();
}

void TestModeWidget::generate_new_target() {
    // Without a level in the settings the beginner's angles are used, and without a needle length
    // 40 mm.
    const TargetPicker::Target target =
        picker_.pick(settings().needle_length_or_default(),
                     settings().angle_level.value_or(AngleLevels::BEGINNER_LEVEL));
    target_depth_ = target.depth;
    target_angle_ = target.angle;
    // The errors follow with the next processed frame that reaches the panel.
    metrics_panel()->set_target(target.depth, target.angle);
    // The trace gets the same depth as the metrics panel, so the two never show different targets.
    motion_panel()->trace()->set_target_depth(target.depth);
}
