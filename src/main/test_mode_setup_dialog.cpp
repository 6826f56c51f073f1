/*
 * Lets the user pick a needle length and one difficulty level, and returns both as settings. Each
 * radio button carries its level name as a dynamic property, separate from the longer label shown.
 * Reading the settings finds the checked button and takes the name from that property.
 */
#include "main/test_mode_setup_dialog.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "main/app_config.h"
#include "main/needle_combo.h"

namespace {

// One key for both writing and reading the property: a mismatch would yield an empty level name.
constexpr const char* LEVEL_PROPERTY = "level";

struct LevelChoice {
    QString level;
    QString description;
};

// The names must equal those in AngleLevels::ANGLE_LEVELS, because angles_for_level() compares
// them exactly and gives an unknown name the beginner's angles. The descriptions are plain display
// text, so a change to a level's angles has to be repeated here.
const QList<LevelChoice>& level_choices() {
    static const QList<LevelChoice> choices = {
        {QStringLiteral("初級"), QStringLiteral("90°, 60°, 45°, 30°")},
        {QStringLiteral("中級"), QStringLiteral("10°刻み（90°〜25°）")},
        {QStringLiteral("上級"), QStringLiteral("5°刻み（90°〜25°）")},
    };
    return choices;
}

}  // namespace

TestModeSetupDialog::TestModeSetupDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("テストモード設定"));
    setFixedSize(400, 320);
    setup_ui();
}

void TestModeSetupDialog::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(15);
    layout->setContentsMargins(30, 30, 30, 30);

    auto* form = new QFormLayout();
    needle_combo_ = make_needle_combo(this);
    form->addRow(QStringLiteral("鍼体長:"), needle_combo_);
    layout->addLayout(form);

    auto* level_group = new QGroupBox(QStringLiteral("角度レベル"), this);
    auto* level_layout = new QVBoxLayout(level_group);
    angle_buttons_ = new QButtonGroup(this);
    angle_buttons_->setExclusive(true);
    int id = 0;
    for (const LevelChoice& choice : level_choices()) {
        auto* radio = new QRadioButton(
            QStringLiteral("%1（%2）").arg(choice.level, choice.description), level_group);
        radio->setProperty(LEVEL_PROPERTY, choice.level);
        // Ids count up from 0 in list order, so 初級 is 0, 中級 is 1 and 上級 is 2.
        angle_buttons_->addButton(radio, id++);
        level_layout->addWidget(radio);
    }
    // Needs at least one choice, since button(0) is null otherwise. With one radio checked from
    // the start, the exclusive group has a level to report even if the user touches nothing.
    angle_buttons_->button(0)->setChecked(true);
    layout->addWidget(level_group);
    layout->addStretch();

    add_cancel_start_row(this, layout, cancel_btn_, start_btn_);
}

ModeSettings TestModeSetupDialog::get_settings() const {
    ModeSettings settings;
    settings.needle_length = selected_needle_length(needle_combo_);
    const QAbstractButton* checked = angle_buttons_->checkedButton();
    settings.angle_level = checked != nullptr ? checked->property(LEVEL_PROPERTY).toString()
                                              : AppConfig::BEGINNER_LEVEL;
    return settings;
}
