/*
 * Drives three Qt widgets through their accessors and compares texts, style sheets and signals.
 * The header bar is clicked while spies record what it emits. The status bar is fed results; each
 * update sets the indicators and raises a frame count, which the periodic slot turns into the fps
 * text and clears. The button panel is checked as a lookup from key to button, backed by a
 * vertical layout that keeps the order of adding.
 */
#include <gtest/gtest.h>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "ui_components/action_button_panel.h"
#include "ui_components/header_bar.h"
#include "ui_components/status_bar.h"

namespace {

// The needle flag is optional so that a case can leave it unset, which is distinct from false.
DetectionResult with_flags(bool qr, std::optional<bool> needle) {
    DetectionResult result;
    result.qr_detected = qr;
    result.needle_detected = needle;
    return result;
}

// The fps slot is private and normally driven by the bar's own timer; tests
// run it directly instead of waiting for a second to pass.
void run_fps_period(StatusBar& bar) {
    // Calling by name through the meta-object reaches a private slot, and the direct connection
    // runs it before this returns. The name is only resolved at run time, so renaming the slot
    // fails this assertion, not the build.
    ASSERT_TRUE(QMetaObject::invokeMethod(&bar, "_update_fps", Qt::DirectConnection));
}

}  // namespace

TEST(HeaderBar, ShowsTitleAndReportsEachButton) {
    HeaderBar bar(QStringLiteral("練習モード"));
    EXPECT_EQ(bar.title()->text(), "練習モード");
    EXPECT_EQ(bar.height(), 60);
    EXPECT_EQ(bar.protractor_btn()->text(), "📐 分度器");
    EXPECT_EQ(bar.qr_reload_btn()->text(), "QR 再読込");
    EXPECT_EQ(bar.exit_btn()->text(), "終了");

    // The spies must exist before the clicks, since they record only what is emitted after they
    // are connected.
    QSignalSpy toggled(&bar, &HeaderBar::protractor_toggled);
    QSignalSpy reload(&bar, &HeaderBar::qr_reload_clicked);
    QSignalSpy exit(&bar, &HeaderBar::exit_clicked);

    QTest::mouseClick(bar.protractor_btn(), Qt::LeftButton);
    QTest::mouseClick(bar.protractor_btn(), Qt::LeftButton);
    ASSERT_EQ(toggled.count(), 2);
    // The first index picks the emission and the second its argument: the first click reports
    // true, the second false.
    EXPECT_TRUE(toggled.at(0).at(0).toBool());
    EXPECT_FALSE(toggled.at(1).at(0).toBool());

    QTest::mouseClick(bar.qr_reload_btn(), Qt::LeftButton);
    QTest::mouseClick(bar.exit_btn(), Qt::LeftButton);
    EXPECT_EQ(reload.count(), 1);
    EXPECT_EQ(exit.count(), 1);
    // Still 2, so the other two buttons do not emit the toggle signal.
    EXPECT_EQ(toggled.count(), 2);

    bar.set_title(QStringLiteral("テストモード"));
    EXPECT_EQ(bar.title()->text(), "テストモード");
    EXPECT_EQ(bar.title_text(), "テストモード");
}

TEST(StatusBar, IndicatorsFollowTheResultFlags) {
    StatusBar bar;
    EXPECT_EQ(bar.qr_status()->text(), "QR: --");
    EXPECT_EQ(bar.fps_label()->text(), "FPS: --");

    // One bar goes through all rows in order, so the last row also shows that an absent result
    // puts coloured indicators back to grey dashes.
    const struct {
        std::optional<DetectionResult> result;
        const char* qr;
        const char* needle;
        const char* qr_color;
        const char* needle_color;
    } cases[] = {
        {with_flags(true, true), "QR: ✓ 検出", "鍼: ✓ 検出", "#4caf50", "#4caf50"},
        {with_flags(true, false), "QR: ✓ 検出", "鍼: ✗ 未検出", "#4caf50", "#f44336"},
        // Markers not ready: neither flag is set.
        {with_flags(false, std::nullopt), "QR: ✗ 未検出", "鍼: ✗ 未検出", "#f44336", "#f44336"},
        {std::nullopt, "QR: --", "鍼: --", "#888", "#888"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.qr);
        bar.update_status(c.result);
        EXPECT_EQ(bar.qr_status()->text(), QString(c.qr));
        EXPECT_EQ(bar.needle_status()->text(), QString(c.needle));
        // The whole sheet is compared, so a change of font size fails here as well as a change of
        // colour.
        EXPECT_EQ(bar.qr_status()->styleSheet(),
                  QString("font-size: 13px; color: %1;").arg(c.qr_color));
        EXPECT_EQ(bar.needle_status()->styleSheet(),
                  QString("font-size: 13px; color: %1;").arg(c.needle_color));
    }
}

TEST(StatusBar, CountsFramesPerPeriodAndStartsAgainFromZero) {
    StatusBar bar;
    ASSERT_TRUE(bar.fps_timer()->isActive());
    EXPECT_EQ(bar.fps_timer()->interval(), 1000);
    bar.fps_timer()->stop();  // the periods are driven by hand below

    // Even steps pass a result and odd steps none, 14 and 13 in turn; the expected 27 shows that
    // updates without a result count as frames too. The last step, 26, passes a result.
    for (int i = 0; i < 27; ++i)
        bar.update_status(i % 2 ? std::nullopt : std::optional(with_flags(true, true)));
    EXPECT_EQ(bar.frame_count(), 27);
    run_fps_period(bar);
    EXPECT_EQ(bar.fps(), 27);
    EXPECT_EQ(bar.frame_count(), 0);
    EXPECT_EQ(bar.fps_label()->text(), "FPS: 27");

    // A paused screen reports nothing: the next period reads 0 and the
    // indicators keep their last texts.
    const QString needle_text = bar.needle_status()->text();
    run_fps_period(bar);
    EXPECT_EQ(bar.fps_label()->text(), "FPS: 0");
    EXPECT_EQ(bar.needle_status()->text(), needle_text);
}

TEST(ActionButtonPanel, AddsStyledButtonsTopToBottom) {
    ActionButtonPanel panel;
    QPushButton* evaluate = panel.add_button("evaluate", QStringLiteral("評価する"));
    QPushButton* next = panel.add_button("next", QStringLiteral("次の項目へ"), "secondary");
    QPushButton* done = panel.add_button("done", "OK", "success");
    // An unknown style name still adds the button, only with an empty style sheet.
    QPushButton* plain = panel.add_button("plain", "plain", "fancy");

    EXPECT_EQ(panel.get_button("evaluate"), evaluate);
    EXPECT_EQ(panel.get_button("missing"), nullptr);
    EXPECT_EQ(evaluate->text(), "評価する");
    EXPECT_TRUE(evaluate->styleSheet().contains("background-color: #0f3460"));
    EXPECT_TRUE(evaluate->styleSheet().contains(
        "QPushButton:disabled { background-color: #252540; border-color: #333; color: #666; }"));
    EXPECT_TRUE(next->styleSheet().contains("background-color: #252540"));
    // The disabled look belongs to the default style; a secondary button has no such rule.
    EXPECT_FALSE(next->styleSheet().contains(":disabled"));
    EXPECT_TRUE(done->styleSheet().contains("background-color: #1b5e20"));
    EXPECT_TRUE(plain->styleSheet().isEmpty());

    auto* layout = qobject_cast<QVBoxLayout*>(panel.layout());
    ASSERT_NE(layout, nullptr);
    // Positions 0 and 3 for the first and fourth button mean that the layout holds nothing else
    // before or between them.
    EXPECT_EQ(layout->indexOf(evaluate), 0);
    EXPECT_EQ(layout->indexOf(plain), 3);

    panel.set_button_enabled("evaluate", false);
    EXPECT_FALSE(evaluate->isEnabled());
    panel.set_button_enabled("missing", false);  // nothing registered: no effect
    EXPECT_TRUE(next->isEnabled());
}

// Adding under a used key redirects the lookup to the new button, but the earlier one stays a
// child of the panel and keeps its place in the layout. From then on it can be reached only
// through the pointer returned when it was added, and enabling or disabling by key no longer
// affects it.
TEST(ActionButtonPanel, ReusedKeyNamesTheNewButtonAndKeepsTheOld) {
    ActionButtonPanel panel;
    QPushButton* first = panel.add_button("next", "first");
    QPushButton* second = panel.add_button("next", "second", "secondary");
    EXPECT_EQ(panel.get_button("next"), second);
    EXPECT_EQ(panel.buttons().size(), 1u);
    EXPECT_EQ(first->parent(), &panel);
    EXPECT_LT(panel.layout()->indexOf(first), panel.layout()->indexOf(second));
    panel.set_button_enabled("next", false);
    EXPECT_TRUE(first->isEnabled());
    EXPECT_FALSE(second->isEnabled());
}
