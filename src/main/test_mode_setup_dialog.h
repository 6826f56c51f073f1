// Asked before test mode starts: which needle (shaft length) is used and the
// difficulty level from which the target angles are drawn.
#pragma once

#include <QDialog>

#include "modes/mode_settings.h"

class QButtonGroup;
class QComboBox;
class QPushButton;

class TestModeSetupDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TestModeSetupDialog(QWidget* parent = nullptr);

    // The choices as the test screen takes them: `needle_length` and
    // `angle_level`.
    ModeSettings get_settings() const;

    QComboBox* needle_combo() const { return needle_combo_; }
    // The level radios, ids 0 to 2 in the order of AppConfig::ANGLE_LEVELS.
    QButtonGroup* angle_buttons() const { return angle_buttons_; }
    QPushButton* start_btn() const { return start_btn_; }
    QPushButton* cancel_btn() const { return cancel_btn_; }

  private:
    void setup_ui();

    QComboBox* needle_combo_ = nullptr;
    QButtonGroup* angle_buttons_ = nullptr;
    QPushButton* start_btn_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;
};
