/*
 * Drives the countdown widget through its life: hidden when made, shown by start(), moved on by 50
 * ms ticks, then hidden again with one completion signal. The fixture's start() checks the timer's
 * settings and stops it, and tick() calls the widget's tick slot directly, so the tests count
 * ticks instead of waiting. Bar and caption are checked after chosen ticks, and a restart or
 * stop() in mid-run must not let the old run signal.
 */
#include "ui_components/evaluation_progress.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTimer>

namespace {

// The countdown lives inside a shown screen, so that its own visibility is
// what the exam screen reads.
class EvaluationProgressTest : public ::testing::Test {
  protected:
    // isVisible() is true only when the parents are shown too, so without this the visibility
    // checks could not pass.
    void SetUp() override { screen.show(); }

    // The screen is the parent and deletes the widget, so the tests do not free it.
    EvaluationProgress* make(double seconds) { return new EvaluationProgress(seconds, &screen); }

    // Ticks are driven by hand: the real timer is stopped right after each
    // start so that no wall-clock tick can slip in.
    static void tick(EvaluationProgress* progress, int times = 1) {
        for (int i = 0; i < times; ++i) {
            // The slot is looked up by name at run time; renaming it still compiles but makes
            // invokeMethod return false here. A direct connection runs it before the call returns.
            ASSERT_TRUE(QMetaObject::invokeMethod(progress, "_tick", Qt::DirectConnection));
        }
    }
    static void start(EvaluationProgress* progress) {
        progress->start();
        ASSERT_TRUE(progress->timer()->isActive());
        EXPECT_EQ(progress->timer()->interval(), 50);
        EXPECT_FALSE(progress->timer()->isSingleShot());
        progress->timer()->stop();
    }

    QWidget screen;
};

}  // namespace

TEST_F(EvaluationProgressTest, ThreeSecondsRunSixtyTicksThenHideAndSignal) {
    EvaluationProgress* progress = make(3);
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(progress->duration_ms(), 3000);
    QSignalSpy complete(progress, &EvaluationProgress::evaluation_complete);
    // Starts as true so that the last check fails if the signal never arrives. The widget must
    // hide before it emits, because a receiver may read its visibility at once.
    bool visible_when_signalled = true;
    QObject::connect(progress, &EvaluationProgress::evaluation_complete,
                     [&] { visible_when_signalled = progress->isVisible(); });

    start(progress);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->label()->text(), "評価中...");

    const struct {
        int tick;
        int bar;
        const char* caption;
    } checkpoints[] = {
        {1, 1, "評価中... 3.0秒"},
        {2, 3, "評価中... 2.9秒"},
        {3, 5, "評価中... 2.9秒"},
        {59, 98, "評価中... 0.1秒"},
    };
    int done = 0;
    for (const auto& c : checkpoints) {
        // The table holds tick numbers counted from the start, so only the difference is run: from
        // 3 to 59 that is 56 ticks.
        tick(progress, c.tick - done);
        done = c.tick;
        EXPECT_EQ(progress->progress()->value(), c.bar) << c.tick;
        EXPECT_EQ(progress->label()->text(), QString(c.caption)) << c.tick;
        EXPECT_TRUE(progress->isVisible());
    }
    EXPECT_EQ(complete.count(), 0);

    // Tick 60 reaches 3000 ms: bar and caption get their final values first, then the widget hides
    // and signals.
    tick(progress);
    EXPECT_EQ(progress->progress()->value(), 100);
    EXPECT_EQ(progress->label()->text(), "評価中... 0.0秒");
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(complete.count(), 1);
    EXPECT_FALSE(visible_when_signalled);
}

// 5000 ms at 50 ms a tick is 100 ticks. The first leaves 4.95 s, shown as 5.0.
TEST_F(EvaluationProgressTest, DefaultFiveSecondsEndAfterAHundredTicks) {
    EvaluationProgress* progress = make(EvaluationProgress::DEFAULT_DURATION_SEC);
    QSignalSpy complete(progress, &EvaluationProgress::evaluation_complete);
    start(progress);
    tick(progress);
    EXPECT_EQ(progress->progress()->value(), 1);
    EXPECT_EQ(progress->label()->text(), "評価中... 5.0秒");
    tick(progress, 98);
    EXPECT_EQ(complete.count(), 0);
    tick(progress);
    EXPECT_EQ(complete.count(), 1);
    EXPECT_FALSE(progress->timer()->isActive());
}

TEST_F(EvaluationProgressTest, RestartBeginsAgainAndOnlyTheNewRunSignals) {
    EvaluationProgress* progress = make(3);
    QSignalSpy complete(progress, &EvaluationProgress::evaluation_complete);
    start(progress);
    // 40 ticks are 2000 ms, which leaves the "1.0" that the caption still shows after the restart.
    tick(progress, 40);

    start(progress);
    EXPECT_EQ(progress->elapsed_ms(), 0);
    EXPECT_EQ(progress->progress()->value(), 0);
    // The caption keeps the interrupted run's last text until the first tick.
    EXPECT_EQ(progress->label()->text(), "評価中... 1.0秒");
    // Had the 40 earlier ticks still counted, the run would have ended at the 20th tick here.
    tick(progress, 59);
    EXPECT_EQ(complete.count(), 0);
    tick(progress);
    EXPECT_EQ(complete.count(), 1);

    // After a completed run the next start shows 0.0 until its first tick.
    start(progress);
    EXPECT_EQ(progress->label()->text(), "評価中... 0.0秒");
    EXPECT_TRUE(progress->isVisible());
}

TEST_F(EvaluationProgressTest, StopHidesWithoutSignalling) {
    EvaluationProgress* progress = make(3);
    QSignalSpy complete(progress, &EvaluationProgress::evaluation_complete);
    // Called directly, not through the fixture's start(), so that the timer is still running and
    // stop() has something to stop.
    progress->start();
    progress->stop();
    EXPECT_FALSE(progress->isVisible());
    EXPECT_FALSE(progress->timer()->isActive());
    EXPECT_EQ(complete.count(), 0);
}
