// The test screen: its targets, drawn from a seeded source, on the metrics
// panel; "次の問題へ"; and what it shares with the practice screen.
#include <memory>
#include <set>

#include <gtest/gtest.h>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "modes/angle_levels.h"
#include "modes/test_mode_widget.h"
#include "scene_camera.h"
#include "support/qt_printers.h"
#include "ui_components/action_button_panel.h"
#include "ui_components/header_bar.h"
#include "ui_components/metrics_panel.h"
#include "ui_components/status_bar.h"

namespace {

// Runs the test screen with a seeded target picker and checks its targets, the errors shown
// against them, and how they live through pause and marker reload. A second picker with this same
// seed replays the draws, which tells a test which target the screen must hold. That works only if
// the screen draws once at start() and once per click on the next button, with the same length and
// level. Frames are stepped by hand: start() is followed at once by stop(), which keeps the target
// but halts the timer.
constexpr std::uint32_t SEED = 12345u;

// An empty optional leaves that setting unset, which is how the fallback to the defaults is
// tested.
ModeSettings settings_for(std::optional<double> needle_length, std::optional<QString> level) {
    ModeSettings settings;
    settings.needle_length = needle_length;
    settings.angle_level = level;
    return settings;
}

// QString::number writes the minus sign itself, so a sign is added just for zero and above: 5
// gives "+5", 0 gives "+0", -5 gives "-5".
QString signed_text(int value) {
    return (value >= 0 ? QStringLiteral("+") : QString()) + QString::number(value);
}

// The screen is declared after the camera, so it is destroyed before the camera it points to.
class TestScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        camera = open_scene_camera();
        state = camera->state();
        screen = std::make_unique<TestModeWidget>(camera.get(), ModeSettings{}, TargetPicker(SEED),
                                                  nullptr, frozen_clock);
    }

    void tick(int count = 1) {
        for (int i = 0; i < count; ++i) screen->update_frame();
    }

    MetricsPanel* panel() const { return screen->metrics_panel(); }
    QString target_box() const {
        return panel()->target_depth_label()->text() + " / " +
               panel()->target_angle_label()->text();
    }
    // Has to match the way target_box() joins the two labels, including the slash.
    static QString box_text(const TargetPicker::Target& t) {
        return QStringLiteral("深度: %1 mm / 角度: %2°").arg(t.depth).arg(t.angle);
    }

    std::unique_ptr<ScriptedCamera> camera;
    std::shared_ptr<ScriptedCamera::State> state;
    std::unique_ptr<TestModeWidget> screen;
};

}  // namespace

TEST_F(TestScreen, TheFirstTargetIsSetAtStartBeforeAnyFrame) {
    EXPECT_EQ(screen->header()->title_text(), "テストモード");
    EXPECT_EQ(screen->action_panel()->get_button("next"), screen->next_btn());
    EXPECT_EQ(screen->next_btn()->text(), "次の問題へ");
    EXPECT_FALSE(screen->target_depth().has_value());
    EXPECT_FALSE(screen->target_angle().has_value());
    EXPECT_TRUE(panel()->target_frame()->isHidden());
    EXPECT_TRUE(screen->resume_btn()->isHidden());

    screen->start();
    screen->stop();  // the frames are driven by hand below

    TargetPicker replay(SEED);
    // Unset settings stand for a 40 mm needle and the beginners' level, so the replay has to pass
    // these two.
    const TargetPicker::Target first = replay.pick(40, "初級");
    EXPECT_EQ(screen->target_depth(), first.depth);
    EXPECT_EQ(screen->target_angle(), first.angle);
    EXPECT_FALSE(panel()->target_frame()->isHidden());
    EXPECT_EQ(target_box(), box_text(first));
    EXPECT_EQ(panel()->depth_error_label()->text(), "誤差: --");
    EXPECT_EQ(panel()->angle_error_label()->text(), "誤差: --");
    EXPECT_EQ(state->read_calls, 0);
}

TEST_F(TestScreen, NextWhilePausedChangesTheTargetBoxAtOnceAndTheErrorsAfterResuming) {
    screen->start();
    screen->stop();
    tick(TICKS_TO_MEASURE);
    const DetectionResult& measured = reference_measurement().result;
    ASSERT_EQ(panel()->depth_value()->text(), QStringLiteral("%1 mm").arg(*measured.insertion_mm));
    const QString depth_error = panel()->depth_error_label()->text();
    const QString angle_error = panel()->angle_error_label()->text();

    QTest::mouseClick(screen->pause_btn(), Qt::LeftButton);
    QTest::mouseClick(screen->next_btn(), Qt::LeftButton);

    TargetPicker replay(SEED);
    // The first draw is the target set at start(); it is thrown away to reach the one the click
    // brought up.
    replay.pick(40, "初級");
    const TargetPicker::Target second = replay.pick(40, "初級");
    EXPECT_EQ(target_box(), box_text(second));
    EXPECT_EQ(screen->target_depth(), second.depth);
    tick();
    EXPECT_EQ(panel()->depth_error_label()->text(), depth_error) << "kept until a needle arrives";
    EXPECT_EQ(panel()->angle_error_label()->text(), angle_error);

    QTest::mouseClick(screen->resume_btn(), Qt::LeftButton);
    tick();
    // The error is measured minus target, so a needle that is too deep gets a plus sign. One tick
    // is enough because the marker lock survived the pause.
    EXPECT_EQ(
        panel()->depth_error_label()->text(),
        QStringLiteral("誤差: %1 mm").arg(signed_text(*measured.insertion_mm - second.depth)));
    EXPECT_EQ(panel()->angle_error_label()->text(),
              QStringLiteral("誤差: %1°").arg(signed_text(*measured.angle - second.angle)));
}

TEST_F(TestScreen, QrReloadKeepsTheTargetAndPauseWorksAsInPractice) {
    screen->start();
    screen->stop();
    tick(TICKS_TO_MEASURE);
    const QString box = target_box();

    QTest::mouseClick(screen->header()->qr_reload_btn(), Qt::LeftButton);
    EXPECT_EQ(target_box(), box);
    // After the reload one frame is too few to lock the markers again, so they show as not found
    // while the target stays.
    tick();
    EXPECT_EQ(screen->status_bar()->qr_status()->text(), "QR: ✗ 未検出");

    screen->pause_analysis();
    const int reads = state->read_calls;
    tick(2);
    EXPECT_EQ(state->read_calls, reads);
    EXPECT_TRUE(screen->paused_frame().has_value());
    EXPECT_EQ(target_box(), box);
}

TEST(TestScreenTargets, EveryTargetLiesInTheTablesOfItsNeedleAndLevel) {
    // The first two fields go into the settings; the last two name the tables that must result.
    // They differ where a setting is unset or the level is unknown.
    struct Case {
        std::optional<double> needle_length;
        std::optional<QString> level;
        double table_length;
        QString table_level;
    };
    const Case cases[] = {
        {30.0, QStringLiteral("上級"), 30, QStringLiteral("上級")},
        {60.0, QStringLiteral("中級"), 60, QStringLiteral("中級")},
        {50.0, QStringLiteral("初級"), 50, QStringLiteral("初級")},
        {std::nullopt, std::nullopt, 40, QStringLiteral("初級")},
        {40.0, QStringLiteral("名人"), 40, QStringLiteral("初級")},
    };
    for (const Case& c : cases) {
        // Drawing targets needs no camera, so none is given. The picker is built anew, so each
        // case starts from the same seed.
        TestModeWidget screen(nullptr, settings_for(c.needle_length, c.level), TargetPicker(SEED));
        screen.start();
        screen.stop();
        const std::vector<int> depths = TargetPicker::depth_choices(c.table_length);
        const QList<int>& angles = AngleLevels::angles_for_level(c.table_level);
        std::set<int> seen_depths;
        std::set<int> seen_angles;
        // Draw 0 is the target set by start(), so 299 clicks follow to make 300 targets.
        for (int draw = 0; draw < 300; ++draw) {
            if (draw > 0) QTest::mouseClick(screen.next_btn(), Qt::LeftButton);
            ASSERT_TRUE(screen.target_depth() && screen.target_angle());
            seen_depths.insert(*screen.target_depth());
            seen_angles.insert(*screen.target_angle());
        }
        const std::string what = c.table_level.toStdString() + " " + std::to_string(c.table_length);
        EXPECT_EQ(seen_depths, std::set<int>(depths.begin(), depths.end())) << what;
        EXPECT_EQ(seen_angles, std::set<int>(angles.begin(), angles.end())) << what;
        // The ends are also checked without depth_choices(): 5 mm at the shallow end and the
        // length less 10 at the deep end, so 50 for a 60 mm needle.
        EXPECT_EQ(*seen_depths.begin(), 5) << what;
        EXPECT_EQ(*seen_depths.rbegin(), static_cast<int>(c.table_length) - 10) << what;
    }
}
