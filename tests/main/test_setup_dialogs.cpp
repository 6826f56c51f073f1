/*
 * Drives the practice and test setup dialogs through their accessors, without running a modal
 * loop, and checks what get_settings() reports, how the two buttons set the dialog result, and the
 * AppConfig tables. The needle list is spelled out here instead of being read from AppConfig, so a
 * changed table fails the tests rather than moving with them. Dialogs are local to a test or
 * block, so no choice carries over to another test.
 */
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "main/app_config.h"
#include "main/practice_mode_setup_dialog.h"
#include "main/test_mode_setup_dialog.h"

namespace {

const QList<QPair<QString, int>> NEEDLE_ENTRIES = {
    {"30mm - 1寸", 30}, {"40mm - 1寸3分", 40}, {"50mm - 1寸6分", 50}, {"60mm - 2寸", 60}};

// Compares order, labels and item data in one go. It also requires the 40 mm row to be current, so
// call it before changing the selection.
void expect_needle_entries(const QComboBox* combo) {
    QList<QPair<QString, int>> entries;
    for (int row = 0; row < combo->count(); ++row) {
        // toInt() yields 0 for missing or non-numeric data, so such a row shows up as a mismatch.
        entries.append({combo->itemText(row), combo->itemData(row).toInt()});
    }
    EXPECT_EQ(entries, NEEDLE_ENTRIES);
    EXPECT_EQ(combo->currentText(), "40mm - 1寸3分");
}

TEST(PracticeModeSetupDialog, OffersTheNeedlesWithFortyPreselected) {
    PracticeModeSetupDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "練習モード設定");
    EXPECT_EQ(dialog.minimumSize(), QSize(350, 200));
    EXPECT_EQ(dialog.maximumSize(), QSize(350, 200));
    expect_needle_entries(dialog.needle_combo());

    const ModeSettings settings = dialog.get_settings();
    EXPECT_EQ(settings.needle_length, 40.0);
    // These optionals must stay empty in practice mode; an empty string in one of them would fail
    // here.
    EXPECT_FALSE(settings.angle_level.has_value());
    EXPECT_FALSE(settings.config_file.has_value());
    EXPECT_FALSE(settings.student_id.has_value());
}

TEST(PracticeModeSetupDialog, ReportsTheChosenNeedle) {
    PracticeModeSetupDialog dialog;
    for (int row = 0; row < NEEDLE_ENTRIES.size(); ++row) {
        dialog.needle_combo()->setCurrentIndex(row);
        // Row 2, for example, must report 50. Whole numbers are exact as doubles, so plain
        // equality is enough.
        EXPECT_EQ(dialog.get_settings().needle_length, NEEDLE_ENTRIES[row].second);
    }
}

TEST(TestModeSetupDialog, OffersNeedlesAndLevelsWithDefaultsChosen) {
    TestModeSetupDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "テストモード設定");
    EXPECT_EQ(dialog.minimumSize(), QSize(400, 320));
    EXPECT_EQ(dialog.maximumSize(), QSize(400, 320));
    expect_needle_entries(dialog.needle_combo());

    const QList<QPair<QString, QString>> levels = {{"初級（90°, 60°, 45°, 30°）", "初級"},
                                                   {"中級（10°刻み（90°〜25°））", "中級"},
                                                   {"上級（5°刻み（90°〜25°））", "上級"}};
    QButtonGroup* group = dialog.angle_buttons();
    EXPECT_TRUE(group->exclusive());
    ASSERT_EQ(group->buttons().size(), levels.size());
    for (int id = 0; id < levels.size(); ++id) {
        QAbstractButton* radio = group->button(id);
        // button() returns null for an unknown id, so the ids must run 0, 1, 2 in level order;
        // asserting keeps the next lines from dereferencing null.
        ASSERT_NE(radio, nullptr);
        EXPECT_EQ(radio->text(), levels[id].first);
        EXPECT_EQ(radio->property("level").toString(), levels[id].second);
    }
    // checkedId() is -1 when nothing is checked, so 0 shows that the first level is preselected.
    EXPECT_EQ(group->checkedId(), 0);

    const ModeSettings settings = dialog.get_settings();
    EXPECT_EQ(settings.needle_length, 40.0);
    EXPECT_EQ(settings.angle_level, "初級");
}

struct TestChoice {
    int needle_row;
    int level_id;
    double needle_length;
    const char* level;
    // GoogleTest finds this by argument-dependent lookup and names a failing case like "60 上級"
    // instead of dumping its bytes.
    friend void PrintTo(const TestChoice& c, std::ostream* os) {
        *os << c.needle_length << " " << c.level;
    }
};

class TestModeSetupChoiceTest : public ::testing::TestWithParam<TestChoice> {};

TEST_P(TestModeSetupChoiceTest, ReportsTheClickedChoices) {
    const TestChoice& choice = GetParam();
    TestModeSetupDialog dialog;
    dialog.needle_combo()->setCurrentIndex(choice.needle_row);
    QTest::mouseClick(dialog.angle_buttons()->button(choice.level_id), Qt::LeftButton);

    const ModeSettings settings = dialog.get_settings();
    EXPECT_EQ(settings.needle_length, choice.needle_length);
    EXPECT_EQ(settings.angle_level, QString::fromUtf8(choice.level));
}

// Row 3 with level 2 must give 60 mm and "上級". The last case clicks the level that is already
// checked, which must leave it checked.
INSTANTIATE_TEST_SUITE_P(TestModeSetupDialog, TestModeSetupChoiceTest,
                         ::testing::Values(TestChoice{3, 2, 60.0, "上級"},
                                           TestChoice{0, 1, 30.0, "中級"},
                                           TestChoice{2, 0, 50.0, "初級"}));

TEST(TestModeSetupDialog, NoCheckedLevelCountsAsBeginner) {
    TestModeSetupDialog dialog;
    QButtonGroup* group = dialog.angle_buttons();
    // An exclusive group does not let its checked button be unchecked, so exclusivity has to go
    // first to reach the state with no level.
    group->setExclusive(false);
    group->button(0)->setChecked(false);
    ASSERT_EQ(group->checkedButton(), nullptr);
    EXPECT_EQ(dialog.get_settings().angle_level, "初級");
}

template <typename Dialog>
void expect_buttons_accept_and_reject() {
    {
        Dialog dialog;
        EXPECT_EQ(dialog.start_btn()->text(), "開始");
        QTest::mouseClick(dialog.start_btn(), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    {
        Dialog dialog;
        // A new QDialog already holds Rejected, so without this the check below would pass even if
        // the cancel button did nothing.
        dialog.setResult(QDialog::Accepted);
        EXPECT_EQ(dialog.cancel_btn()->text(), "キャンセル");
        QTest::mouseClick(dialog.cancel_btn(), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
}

TEST(SetupDialogs, StartAcceptsAndCancelRejects) {
    expect_buttons_accept_and_reject<PracticeModeSetupDialog>();
    expect_buttons_accept_and_reject<TestModeSetupDialog>();
}

TEST(SetupDialogs, CancelButtonSitsLeftOfStart) {
    TestModeSetupDialog dialog;
    // Showing the dialog runs its layout; until then the button positions mean nothing.
    dialog.show();
    EXPECT_LT(dialog.cancel_btn()->geometry().x(), dialog.start_btn()->geometry().x());
    PracticeModeSetupDialog practice;
    practice.show();
    EXPECT_LT(practice.cancel_btn()->geometry().x(), practice.start_btn()->geometry().x());
}

}  // namespace

namespace {

TEST(AppConfig, LevelsAndNeedlesMatchWhatTheDialogsOffer) {
    EXPECT_EQ(AppConfig::NEEDLE_LENGTHS, (QList<int>{30, 40, 50, 60}));
    EXPECT_EQ(AppConfig::default_needle_index(), 1);
    ASSERT_EQ(AppConfig::ANGLE_LEVELS.size(), 3);
    EXPECT_EQ(AppConfig::angles_for_level("初級"), (QList<int>{90, 60, 45, 30}));
    EXPECT_EQ(AppConfig::angles_for_level("中級"), (QList<int>{90, 80, 70, 60, 50, 40, 30, 25}));
    // From 90 down to 25 in steps of 5 makes 65 / 5 + 1 = 14 angles.
    EXPECT_EQ(AppConfig::angles_for_level("上級").size(), 14);
    EXPECT_EQ(AppConfig::angles_for_level("上級").back(), 25);
    // An unknown level name falls back to the beginner angles.
    EXPECT_EQ(AppConfig::angles_for_level("名人"), AppConfig::angles_for_level("初級"));
}

}  // namespace
