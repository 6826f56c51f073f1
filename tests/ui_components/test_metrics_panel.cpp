/*
 * Feeds detection results into the metrics panel and reads back its labels, bar and box colours. A
 * result sets the depth and angle, and with a target also the rounded errors that colour each box.
 * The panel remembers earlier frames: once a needle was found, frames without one leave the
 * display alone, and in the holding mode unreliable frames do too, but dimmed and labelled. The
 * order of the calls within a test therefore matters.
 */
#include "ui_components/metrics_panel.h"

#include <gtest/gtest.h>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>

#include "support/sample_results.h"

namespace {

// Starts from the empty result so that fields a test does not name keep their usual values. Depth
// and angle are optional because a needle can be found without them.
DetectionResult needle(std::optional<int> depth, std::optional<int> angle) {
    DetectionResult result = no_needle();
    result.needle_detected = true;
    result.insertion_mm = depth;
    result.angle = angle;
    return result;
}

bool box_has_color(const QFrame* box, const char* color) {
    return box->styleSheet().contains(QString(color));
}

// A snapshot of what the panel displays, so that one comparison can prove a frame changed nothing.
// It leaves out the style of the value labels, so dimming has to be checked separately.
struct Shown {
    QString depth, angle, depth_error, angle_error, depth_sheet, angle_sheet;
    int bar;
    bool operator==(const Shown&) const = default;
};

// The values must stand in the order of the members: six of them are strings, and a swapped pair
// would still compile.
Shown shown(const MetricsPanel& p) {
    return {p.depth_value()->text(),       p.angle_value()->text(),
            p.depth_error_label()->text(), p.angle_error_label()->text(),
            p.depth_frame()->styleSheet(), p.angle_frame()->styleSheet(),
            p.depth_bar()->value()};
}

}  // namespace

TEST(MetricsPanel, StartsWithPlaceholdersAndNoTarget) {
    MetricsPanel panel;
    EXPECT_EQ(panel.depth_value()->text(), "-- mm");
    EXPECT_EQ(panel.angle_value()->text(), "--°");
    EXPECT_EQ(panel.depth_frame()->objectName(), "depthFrame");
    EXPECT_EQ(panel.angle_frame()->objectName(), "angleFrame");
    // The panel is never shown, so isVisible() would be false for every child; isHidden() tells
    // whether the child itself was hidden.
    EXPECT_TRUE(panel.target_frame()->isHidden());
    EXPECT_TRUE(panel.depth_error_label()->isHidden());
    EXPECT_TRUE(panel.angle_error_label()->isHidden());
    EXPECT_TRUE(box_has_color(panel.depth_frame(), MetricsPanel::COLOR_DEFAULT));
    EXPECT_EQ(panel.depth_bar()->maximum(), 100);
}

// The error is measured minus target, rounded half to even, and the colour follows the rounded
// number: 20 - 15.5 = 4.5 gives +4 and green, 20 - 14.5 = 5.5 gives +6 and yellow. In the last row
// depth is red and angle green, so the boxes are coloured independently.
TEST(MetricsPanel, ErrorsAreRoundedHalfEvenSignedAndColouredPerBox) {
    const struct {
        double target_depth;
        double target_angle;
        int depth;
        int angle;
        const char* depth_text;
        const char* angle_text;
        const char* depth_color;
        const char* angle_color;
    } cases[] = {
        {15.5, 45, 20, 45, "誤差: +4 mm", "誤差: +0°", MetricsPanel::COLOR_GREEN,
         MetricsPanel::COLOR_GREEN},
        {14.5, 45, 20, 39, "誤差: +6 mm", "誤差: -6°", MetricsPanel::COLOR_YELLOW,
         MetricsPanel::COLOR_YELLOW},
        {28, 38, 20, 30, "誤差: -8 mm", "誤差: -8°", MetricsPanel::COLOR_YELLOW,
         MetricsPanel::COLOR_YELLOW},
        {29, 60, 20, 51, "誤差: -9 mm", "誤差: -9°", MetricsPanel::COLOR_RED,
         MetricsPanel::COLOR_RED},
        {20.4, 44.5, 20, 45, "誤差: +0 mm", "誤差: +0°", MetricsPanel::COLOR_GREEN,
         MetricsPanel::COLOR_GREEN},
        {10, 30, 20, 34, "誤差: +10 mm", "誤差: +4°", MetricsPanel::COLOR_RED,
         MetricsPanel::COLOR_GREEN},
    };
    for (const auto& c : cases) {
        // A new panel for each row, so that nothing remembered from the row before can make a
        // check pass.
        MetricsPanel panel;
        panel.set_target(c.target_depth, c.target_angle);
        panel.update_metrics(needle(c.depth, c.angle));
        SCOPED_TRACE(c.depth_text);
        EXPECT_EQ(panel.depth_error_label()->text(), QString(c.depth_text));
        EXPECT_EQ(panel.angle_error_label()->text(), QString(c.angle_text));
        EXPECT_TRUE(box_has_color(panel.depth_frame(), c.depth_color));
        EXPECT_TRUE(box_has_color(panel.angle_frame(), c.angle_color));
    }
}

// Until a maximum depth is set, 40 mm fills the bar: 15 mm is 37.5 percent, cut to 37, and
// anything deeper stays at 100. The label still shows the true depth.
TEST(MetricsPanel, DepthBarIsAPercentOfFortyMillimetres) {
    MetricsPanel panel;
    const std::pair<int, int> cases[] = {{15, 37}, {40, 100}, {41, 100}, {60, 100}, {0, 0}};
    for (const auto& [depth, bar] : cases) {
        panel.update_metrics(needle(depth, 45));
        EXPECT_EQ(panel.depth_bar()->value(), bar) << depth;
        EXPECT_EQ(panel.depth_value()->text(), QString("%1 mm").arg(depth));
    }
    // An absent depth on a found needle counts as 0 and shows the placeholder.
    panel.update_metrics(needle(std::nullopt, 45));
    EXPECT_EQ(panel.depth_bar()->value(), 0);
    EXPECT_EQ(panel.depth_value()->text(), "-- mm");
    EXPECT_EQ(panel.angle_value()->text(), "45°");
}

TEST(MetricsPanel, WithoutAnyNeedleEveryFrameShowsPlaceholders) {
    MetricsPanel panel;
    panel.set_target(20, 45);
    // Both forms of finding nothing are tried, a result without a needle and no result at all.
    // With nothing to keep, even a set target gives no error number.
    panel.update_metrics(no_needle());
    panel.update_metrics(std::nullopt);
    EXPECT_FALSE(panel.has_detected());
    EXPECT_EQ(panel.depth_value()->text(), "-- mm");
    EXPECT_EQ(panel.angle_value()->text(), "--°");
    EXPECT_EQ(panel.depth_bar()->value(), 0);
    EXPECT_EQ(panel.depth_error_label()->text(), "誤差: --");
    EXPECT_TRUE(box_has_color(panel.depth_frame(), MetricsPanel::COLOR_DEFAULT));
}

TEST(MetricsPanel, KeepsTheLastValuesOnceANeedleWasFound) {
    MetricsPanel panel;
    panel.set_target(20, 30);
    panel.update_metrics(needle(29, 36));
    // 29 of 40 mm is 72.5 percent, cut to 72.
    const Shown before = shown(panel);
    EXPECT_EQ(before.depth, "29 mm");
    EXPECT_EQ(before.bar, 72);

    panel.update_metrics(no_needle());
    EXPECT_EQ(shown(panel), before);
    panel.update_metrics(std::nullopt);
    EXPECT_EQ(shown(panel), before);
}

TEST(MetricsPanel, NewTargetWhileTheNeedleIsLostUpdatesErrorsOnlyWithTheNextNeedle) {
    MetricsPanel panel;
    panel.set_target(20, 45);
    panel.update_metrics(needle(29, 45));  // +9 mm: red
    ASSERT_TRUE(box_has_color(panel.depth_frame(), MetricsPanel::COLOR_RED));
    panel.update_metrics(no_needle());

    // The target labels change at once, with 12.5 shown as 12 and 13.5 as 14. The error stays at
    // the +9 measured against the old target of 20, because there is no current needle to compare
    // with the new one.
    panel.set_target(12.5, 13.5);
    EXPECT_EQ(panel.target_depth_label()->text(), "深度: 12 mm");
    EXPECT_EQ(panel.target_angle_label()->text(), "角度: 14°");
    EXPECT_EQ(panel.depth_error_label()->text(), "誤差: +9 mm");
    EXPECT_TRUE(box_has_color(panel.depth_frame(), MetricsPanel::COLOR_RED));
    panel.update_metrics(no_needle());
    EXPECT_EQ(panel.depth_error_label()->text(), "誤差: +9 mm");

    // The error uses the exact target and not the rounded label: 15 - 12.5 = 2.5 gives +2, while
    // 15 - 12 would give +3.
    panel.update_metrics(needle(15, 14));
    EXPECT_EQ(panel.depth_error_label()->text(), "誤差: +2 mm");  // 2.5 -> 2
    EXPECT_EQ(panel.angle_error_label()->text(), "誤差: +0°");    // 0.5 -> 0
    EXPECT_TRUE(box_has_color(panel.depth_frame(), MetricsPanel::COLOR_GREEN));
}

TEST(MetricsPanel, WithoutATargetBoxesStayDefaultAndErrorsHidden) {
    MetricsPanel panel;
    panel.update_metrics(needle(55, 80));
    EXPECT_TRUE(box_has_color(panel.depth_frame(), MetricsPanel::COLOR_DEFAULT));
    EXPECT_TRUE(box_has_color(panel.angle_frame(), MetricsPanel::COLOR_DEFAULT));
    EXPECT_TRUE(panel.depth_error_label()->isHidden());
    EXPECT_EQ(panel.depth_error_label()->text(), "誤差: --");

    // Setting a target reveals its frame and the error labels straight away; the colours are
    // checked after the next needle, whose angle error of 80 - 45 = 35 is red.
    panel.set_target(20, 45);
    EXPECT_FALSE(panel.target_frame()->isHidden());
    EXPECT_FALSE(panel.depth_error_label()->isHidden());
    panel.update_metrics(needle(55, 80));
    EXPECT_TRUE(box_has_color(panel.angle_frame(), MetricsPanel::COLOR_RED));

    // Clearing undoes all of this without a new frame, including the red left by the last needle.
    panel.clear_target();
    EXPECT_FALSE(panel.target_depth().has_value());
    EXPECT_TRUE(panel.target_frame()->isHidden());
    EXPECT_TRUE(panel.angle_error_label()->isHidden());
    EXPECT_TRUE(box_has_color(panel.angle_frame(), MetricsPanel::COLOR_DEFAULT));

    panel.set_target(20, std::nullopt);  // half a target is no target
    EXPECT_FALSE(panel.target_depth().has_value());
    EXPECT_TRUE(panel.target_frame()->isHidden());
}

TEST(MetricsPanel, MaxDepthMakesTheBarFullAtThatDepth) {
    MetricsPanel panel;
    panel.update_metrics(needle(45, 30));
    ASSERT_EQ(panel.depth_bar()->value(), 100);
    // The maximum is cut to whole millimetres, and from here on the bar counts millimetres instead
    // of percent. The last reading is redrawn at once, so 45 mm moves from a full bar to 45 of 60
    // with no new frame.
    panel.set_max_depth(60.9);
    EXPECT_EQ(panel.depth_bar()->maximum(), 60);
    EXPECT_EQ(panel.depth_bar()->value(), 45);
    panel.update_metrics(needle(70, 30));
    EXPECT_EQ(panel.depth_bar()->value(), 60);
    panel.set_max_depth(0);  // ignored: a zero range would turn the bar into a busy indicator
    EXPECT_EQ(panel.depth_bar()->maximum(), 60);
}

namespace {

// Adds the two marks of the precise estimator to a found needle. Whether it is reliable has to be
// given each time; a hidden top is the exception and defaults to false.
DetectionResult precise_needle(int depth, int angle, bool reliable, bool top_hidden = false) {
    DetectionResult result = needle(depth, angle);
    result.reliable = reliable;
    result.top_hidden = top_hidden;
    return result;
}

}  // namespace

// With the precise estimator only a reliable frame changes the read-out; any
// other frame holds the last reliable one, dimmed, and says so.
TEST(MetricsPanel, HoldsTheLastReliableValueThroughFramesThatCannotBeTrusted) {
    MetricsPanel panel;
    panel.set_holds_unreliable(true);
    panel.set_target(20, 60);
    QLabel* state = panel.readout_state_label();
    EXPECT_EQ(state->objectName(), "readoutStateLabel");

    // An unreliable frame before any reliable one shows no number at all.
    panel.update_metrics(precise_needle(33, 12, false));
    EXPECT_EQ(panel.depth_value()->text(), "-- mm");
    EXPECT_EQ(panel.depth_error_label()->text(), "誤差: --");
    EXPECT_TRUE(state->isHidden());
    // Nothing reliable has been seen yet, so there is no value to hold and the panel does not
    // count as holding.
    EXPECT_FALSE(panel.is_held());

    panel.update_metrics(precise_needle(22, 61, true));
    const Shown live = shown(panel);
    EXPECT_EQ(live.depth, "22 mm");
    EXPECT_EQ(live.depth_error, "誤差: +2 mm");
    EXPECT_TRUE(state->isHidden());
    EXPECT_FALSE(panel.is_held());
    // Kept apart from the snapshot, which lacks this style, as the reference for telling dimmed
    // from live.
    const QString live_style = panel.depth_value()->styleSheet();

    // Three ways a frame can fail: numbers marked unreliable, no needle, and no result. The first
    // carries 9 and 20, far from the live 22 and 61, so a value slipping through would show.
    const std::optional<DetectionResult> not_trusted[] = {precise_needle(9, 20, false), no_needle(),
                                                          std::nullopt};
    for (const std::optional<DetectionResult>& frame : not_trusted) {
        panel.update_metrics(frame);
        EXPECT_EQ(panel.depth_value()->text(), live.depth);
        EXPECT_EQ(panel.angle_value()->text(), live.angle);
        EXPECT_EQ(panel.depth_error_label()->text(), live.depth_error);
        EXPECT_EQ(panel.depth_bar()->value(), live.bar);
        EXPECT_TRUE(panel.is_held());
        EXPECT_FALSE(state->isHidden());
        EXPECT_EQ(state->text(), "保持中");
        EXPECT_NE(panel.depth_value()->styleSheet(), live_style) << "a held value is dimmed";
        // Both numbers are dimmed alike, although the frame may have failed for only one of them.
        EXPECT_EQ(panel.angle_value()->styleSheet(), panel.depth_value()->styleSheet());
    }

    // A reliable frame measured from the handle's lower end is live again
    // and says the top was hidden.
    panel.update_metrics(precise_needle(24, 59, true, true));
    EXPECT_EQ(panel.depth_value()->text(), "24 mm");
    EXPECT_EQ(panel.depth_value()->styleSheet(), live_style);
    EXPECT_FALSE(panel.is_held());
    EXPECT_FALSE(state->isHidden());
    // The same label serves both messages, so a live frame has to replace the holding text, and
    // the next frame with a visible top hides the label.
    EXPECT_EQ(state->text(), "上端隠れ");
    panel.update_metrics(precise_needle(24, 59, true));
    EXPECT_TRUE(state->isHidden());

    // Turned off (the standard estimator), unreliable marks mean nothing
    // and the state is not shown.
    panel.update_metrics(no_needle());
    // The frame before this put the panel back into holding, so switching the mode off has to
    // remove the label and the dimming by itself, before another frame arrives.
    panel.set_holds_unreliable(false);
    EXPECT_TRUE(state->isHidden());
    EXPECT_EQ(panel.depth_value()->styleSheet(), live_style);
    // The same kind of frame that was held back above now goes straight to the display.
    panel.update_metrics(precise_needle(9, 20, false));
    EXPECT_EQ(panel.depth_value()->text(), "9 mm");
}
