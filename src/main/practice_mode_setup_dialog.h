// Asked before practice mode starts: which needle (shaft length) is used.
#pragma once

#include <QDialog>

#include "modes/mode_settings.h"

class QComboBox;
class QPushButton;

class PracticeModeSetupDialog : public QDialog {
    Q_OBJECT
  public:
    explicit PracticeModeSetupDialog(QWidget* parent = nullptr);

    // The choice as the practice screen takes it: `needle_length` only.
    ModeSettings get_settings() const;

    QComboBox* needle_combo() const { return needle_combo_; }
    QPushButton* start_btn() const { return start_btn_; }
    QPushButton* cancel_btn() const { return cancel_btn_; }

  private:
    void setup_ui();

    QComboBox* needle_combo_ = nullptr;
    QPushButton* start_btn_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;
};
