/*
 * Lays out a fixed-size dialog from the shared needle chooser and button row, and turns the
 * current choice into settings. The constructor builds every widget, so the settings can be read
 * before, during or after the modal run.
 */
#include "main/practice_mode_setup_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/needle_combo.h"

PracticeModeSetupDialog::PracticeModeSetupDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("練習モード設定"));
    setFixedSize(350, 200);
    setup_ui();
}

void PracticeModeSetupDialog::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(20);
    layout->setContentsMargins(30, 30, 30, 30);

    auto* form = new QFormLayout();
    needle_combo_ = make_needle_combo(this);
    form->addRow(QStringLiteral("鍼体長:"), needle_combo_);
    layout->addLayout(form);
    layout->addStretch();

    add_cancel_start_row(this, layout, cancel_btn_, start_btn_);
}

ModeSettings PracticeModeSetupDialog::get_settings() const {
    ModeSettings settings;
    // Read from the live chooser, so call this while the dialog still exists.
    settings.needle_length = selected_needle_length(needle_combo_);
    return settings;
}
