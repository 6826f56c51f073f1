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

    auto* buttons = new QHBoxLayout();
    cancel_btn_ = new QPushButton(QStringLiteral("キャンセル"), this);
    start_btn_ = new QPushButton(QStringLiteral("開始"), this);
    start_btn_->setDefault(true);
    buttons->addWidget(cancel_btn_);
    buttons->addWidget(start_btn_);
    layout->addLayout(buttons);

    connect(start_btn_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_btn_, &QPushButton::clicked, this, &QDialog::reject);
}

ModeSettings PracticeModeSetupDialog::get_settings() const {
    ModeSettings settings;
    settings.needle_length = selected_needle_length(needle_combo_);
    return settings;
}
