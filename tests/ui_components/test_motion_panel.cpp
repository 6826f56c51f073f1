/*
 * Pins down how the motion panel turns needle measurements into Japanese read-outs and colours.
 * The first test calls the static text helpers directly with fixed figures; the second checks the
 * closeness grades, then drives a real panel through setting a target, showing an episode and
 * clearing the target.
 */
#include "ui_components/motion_panel.h"

#include <gtest/gtest.h>
#include <QLabel>

TEST(MotionPanel, TextsGiveTheFiguresAgainstTheTargetAndDashesBeforeThereAreAny) {
    Insertion in;
    in.start_s = 2.0;
    // The time is end minus start: 3.54 - 2.0 = 1.54, shown as 1.5.
    in.end_s = 3.54;
    in.mean_speed_mm_s = 9.74;
    EXPECT_EQ(MotionPanel::insertion_text(std::nullopt, false), "直近の刺入: --");
    EXPECT_EQ(MotionPanel::insertion_text(in, false), "直近の刺入: 速さ 9.7 mm/s・時間 1.5 秒");
    // The flag wins over the figures, even when a complete insertion is passed.
    EXPECT_EQ(MotionPanel::insertion_text(in, true), "刺入中…");

    const LiftThrustTarget target{3.0, 1.0};
    LiftThrustEpisode e;
    e.cycles = 4;
    e.amplitude_mm = 2.96;
    e.frequency_hz = 1.014;
    e.amplitude_cv = 0.083;
    e.period_cv = 0.12;
    EXPECT_EQ(MotionPanel::amplitude_text(e, target), "振幅 3.0 mm（目標 3.0 mm）");
    EXPECT_EQ(MotionPanel::frequency_text(e, target), "頻度 1.01 Hz（目標 1.00 Hz）");
    EXPECT_EQ(MotionPanel::regularity_text(e), "ばらつき 振幅 8 %・周期 12 %（4 回）");
    EXPECT_EQ(MotionPanel::amplitude_text(std::nullopt, target), "振幅 -- mm（目標 3.0 mm）");
    // A frequency of zero counts as no reading, so dashes replace it while the target stays.
    e.frequency_hz = 0.0;
    EXPECT_EQ(MotionPanel::frequency_text(e, target), "頻度 -- Hz（目標 1.00 Hz）");
    // With one cycle the period spread becomes dashes, although period_cv still holds 0.12.
    e.cycles = 1;
    EXPECT_EQ(MotionPanel::regularity_text(e), "ばらつき 振幅 8 %・周期 --（1 回）");
}

TEST(MotionPanel, ColoursSayHowNearEachFigureIsToItsAim) {
    struct Case {
        double value, aim;
        Closeness expected;
    };
    // As shares of the aim the misses are 0, 13, 27, 32 and 50 percent.
    for (const Case& c : {Case{3.0, 3.0, Closeness::good}, Case{3.4, 3.0, Closeness::good},
                          Case{2.2, 3.0, Closeness::fair}, Case{3.95, 3.0, Closeness::poor},
                          Case{0.5, 1.0, Closeness::poor}})
        EXPECT_EQ(MotionPanel::closeness_to(c.value, c.aim), c.expected) << c.value;
    EXPECT_EQ(MotionPanel::regularity_of(0.05), Closeness::good);
    EXPECT_EQ(MotionPanel::regularity_of(0.15), Closeness::fair);
    EXPECT_EQ(MotionPanel::regularity_of(0.35), Closeness::poor);

    MotionPanel panel;
    // isHidden reads the box's own flag; isVisible would be false throughout, since the panel is
    // never shown.
    EXPECT_TRUE(panel.lift_thrust_box()->isHidden());
    panel.set_lift_thrust_target(LiftThrustTarget{3.0, 1.0});
    EXPECT_FALSE(panel.lift_thrust_box()->isHidden());
    LiftThrustEpisode e;
    e.cycles = 3;
    e.amplitude_mm = 1.5;
    e.frequency_hz = 1.02;
    // The steady period of 0.02 does not lift the label above fair.
    e.amplitude_cv = 0.15;
    e.period_cv = 0.02;
    panel.show_lift_thrust(e);
    EXPECT_TRUE(panel.amplitude_label()->styleSheet().contains(MotionPanel::COLOR_POOR));
    EXPECT_TRUE(panel.frequency_label()->styleSheet().contains(MotionPanel::COLOR_GOOD));
    EXPECT_TRUE(panel.regularity_label()->styleSheet().contains(MotionPanel::COLOR_FAIR));
    panel.set_lift_thrust_target(std::nullopt);
    EXPECT_TRUE(panel.lift_thrust_box()->isHidden());
}
