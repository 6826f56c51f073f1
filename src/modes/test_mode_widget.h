// The test mode screen: the practice screen with a target. It draws a random
// target depth and angle suited to the chosen needle and difficulty level,
// shows them on the metrics panel, which then colours the live error against
// them, and draws the next target on "次の問題へ". Nothing is scored or kept.
#pragma once

#include <optional>

#include "modes/pausable_mode_widget.h"
#include "modes/target_picker.h"

class ActionButtonPanel;

class TestModeWidget final : public PausableModeWidget {
    Q_OBJECT

  public:
    static inline const QString TITLE = QStringLiteral("テストモード");

    TestModeWidget(Camera* camera, const ModeSettings& settings, QWidget* parent = nullptr);
    // `picker` supplies the targets (a seeded one replays a known sequence).
    TestModeWidget(Camera* camera, const ModeSettings& settings, TargetPicker picker,
                   QWidget* parent = nullptr,
                   QRPairTracker::Clock detector_clock = QRPairTracker::monotonic_seconds);

    // Starts the frame loop, then draws the first target at once.
    void start() override;

    std::optional<int> target_depth() const { return target_depth_; }
    std::optional<int> target_angle() const { return target_angle_; }
    ActionButtonPanel* action_panel() const { return action_panel_; }
    QPushButton* next_btn() const { return next_btn_; }

  public slots:
    void generate_new_target();

  protected:
    void setup_ui() override;
    void connect_signals() override;

  private:
    TargetPicker picker_;
    std::optional<int> target_depth_;
    std::optional<int> target_angle_;

    ActionButtonPanel* action_panel_ = nullptr;
    QPushButton* next_btn_ = nullptr;
};
