// The practice screen fed by a scripted camera playing a synthetic scene: the
// frame step, pause and resume, marker reload, protractor and exit.
#include <memory>

#include <gtest/gtest.h>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "modes/practice_mode_widget.h"
#include "scene_camera.h"
#include "support/qt_printers.h"
#include "synth/camera_scene_renderer.h"
#include "ui_components/camera_widget.h"
#include "ui_components/header_bar.h"
#include "ui_components/metrics_panel.h"
#include "ui_components/status_bar.h"

namespace {

// What the view shows right now: a pixmap is replaced at every frame shown,
// so its cache key tells whether anything was shown since the last look.
qint64 shown_picture(const PracticeModeWidget& screen) {
    return screen.camera_widget()->image_label()->pixmap().cacheKey();
}

// A label that has not been given a picture returns a null pixmap.
bool has_picture(const PracticeModeWidget& screen) {
    return !screen.camera_widget()->image_label()->pixmap().isNull();
}

// The expected text comes from a reference measurement, not from a fixed number, so it follows the
// engine if its result shifts.
QString measured_depth_text() {
    return QStringLiteral("%1 mm").arg(*reference_measurement().result.insertion_mm);
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    // The largest absolute difference over all values must be 0. Size and type are compared first
    // because cv::norm needs two arrays that agree in both.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Gives each test a fresh opened camera and a screen whose timer is not running, so frames advance
// only by tick() until a test calls start(). The shared state lets a test count reads and releases
// behind the screen's back.
class PracticeScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        camera = open_scene_camera();
        state = camera->state();
        screen = std::make_unique<PracticeModeWidget>(camera.get(), ModeSettings{}, nullptr,
                                                      frozen_clock);
        // The screen is given a size but is not shown. Its children would therefore all report not
        // visible, so the tests ask isHidden(), which tells whether a widget itself was hidden.
        screen->resize(1400, 900);
    }

    void tick(int count = 1) {
        for (int i = 0; i < count; ++i) screen->update_frame();
    }

    QString qr_status() const { return screen->status_bar()->qr_status()->text(); }
    QString needle_status() const { return screen->status_bar()->needle_status()->text(); }
    QString depth_text() const { return screen->metrics_panel()->depth_value()->text(); }
    QString angle_text() const { return screen->metrics_panel()->angle_value()->text(); }

    std::unique_ptr<ScriptedCamera> camera;
    std::shared_ptr<ScriptedCamera::State> state;
    std::unique_ptr<PracticeModeWidget> screen;  // goes before the camera it reads
};

}  // namespace

TEST_F(PracticeScreen, IsBuiltStoppedAnalysingWithItsEngineSizedFromTheSettings) {
    EXPECT_FALSE(screen->camera_timer()->isActive());
    EXPECT_EQ(screen->header()->title_text(), "練習モード");
    EXPECT_FALSE(screen->is_paused());
    EXPECT_FALSE(screen->paused_frame().has_value());
    EXPECT_FALSE(screen->pause_btn()->isHidden());
    EXPECT_EQ(screen->pause_btn()->text(), "⏸ 一時停止");
    EXPECT_TRUE(screen->resume_btn()->isHidden());
    EXPECT_EQ(screen->resume_btn()->text(), "▶ 解析開始");
    EXPECT_TRUE(screen->metrics_panel()->target_frame()->isHidden());
    EXPECT_EQ(state->read_calls, 0);

    // Default settings give a 40 mm shaft; the second screen shows that a set length reaches the
    // engine.
    EXPECT_EQ(screen->detector().shaft_length_mm(), 40.0);
    ModeSettings sixty;
    sixty.needle_length = 60.0;
    PracticeModeWidget long_needle(camera.get(), sixty);
    EXPECT_EQ(long_needle.detector().shaft_length_mm(), 60.0);
}

TEST_F(PracticeScreen, StartResetsTheEngineAndRunsTheTimerUntilStopped) {
    // The markers are locked first, so that the single tick after start() can show the lock was
    // lost.
    tick(TICKS_TO_MEASURE);
    ASSERT_EQ(qr_status(), "QR: ✓ 検出");

    // The timer is running from here on, but it cannot fire until events are processed in the wait
    // below, so the next tick() is the only frame step before that.
    screen->start();
    EXPECT_TRUE(screen->camera_timer()->isActive());
    EXPECT_EQ(screen->camera_timer()->interval(), BaseModeWidget::FRAME_INTERVAL_MS);
    tick();
    EXPECT_EQ(qr_status(), "QR: ✗ 未検出") << "the marker lock was forgotten";

    // The timer itself drives the frame step.
    const int reads = state->read_calls;
    // Waits in 20 ms steps for at most about 2 s and leaves as soon as two more reads are seen.
    // Two, not one, show that the timer repeats.
    for (int i = 0; i < 100 && state->read_calls < reads + 2; ++i) QTest::qWait(20);
    EXPECT_GE(state->read_calls, reads + 2);

    screen->stop();
    EXPECT_FALSE(screen->camera_timer()->isActive());
    // Stopping a stopped screen must change nothing.
    screen->stop();
    EXPECT_FALSE(screen->camera_timer()->isActive());
    EXPECT_EQ(state->release_calls, 0) << "the camera belongs to the main window";
}

TEST_F(PracticeScreen, MeasuresTheNeedleAndShowsItOnTheMetricsPanelAndStatusBar) {
    tick(TICKS_TO_MEASURE);

    EXPECT_EQ(state->read_calls, TICKS_TO_MEASURE);
    EXPECT_EQ(qr_status(), "QR: ✓ 検出");
    EXPECT_EQ(needle_status(), "鍼: ✓ 検出");
    EXPECT_EQ(depth_text(), measured_depth_text());
    EXPECT_EQ(angle_text(), QStringLiteral("%1°").arg(*reference_measurement().result.angle));
    EXPECT_EQ(screen->status_bar()->frame_count(), TICKS_TO_MEASURE);
    EXPECT_TRUE(has_picture(*screen));
    // The insertion point reaches the camera widget along with the picture.
    ASSERT_TRUE(screen->camera_widget()->insert_point().has_value());

    // The kept frame is the last picture with the overlay drawn on it, metric
    // texts off: the same as an engine of its own draws on the same frames.
    ASSERT_TRUE(screen->paused_frame().has_value());
    EXPECT_TRUE(same_pixels(*screen->paused_frame(), reference_measurement().drawn_frame));
}

TEST_F(PracticeScreen, PauseStopsReadingAndReshowsTheKeptFrameResumeReadsAgain) {
    tick(TICKS_TO_MEASURE);
    // A cv::Mat copy shares its pixels with the source. Without clone() the comparison after the
    // paused ticks could compare a buffer with itself.
    const cv::Mat kept = screen->paused_frame()->clone();

    QTest::mouseClick(screen->pause_btn(), Qt::LeftButton);
    EXPECT_TRUE(screen->is_paused());
    EXPECT_TRUE(screen->pause_btn()->isHidden());
    EXPECT_FALSE(screen->resume_btn()->isHidden());

    for (int i = 0; i < 3; ++i) {
        const qint64 before = shown_picture(*screen);
        tick();
        EXPECT_NE(shown_picture(*screen), before) << "the kept frame is shown again";
    }
    EXPECT_EQ(state->read_calls, TICKS_TO_MEASURE) << "no reads while paused";
    // Showing the kept frame again does not count as a new frame.
    EXPECT_EQ(screen->status_bar()->frame_count(), TICKS_TO_MEASURE);
    EXPECT_EQ(depth_text(), measured_depth_text());
    EXPECT_TRUE(same_pixels(*screen->paused_frame(), kept));

    QTest::mouseClick(screen->resume_btn(), Qt::LeftButton);
    EXPECT_FALSE(screen->is_paused());
    EXPECT_FALSE(screen->paused_frame().has_value()) << "resuming drops the kept frame";
    EXPECT_FALSE(screen->pause_btn()->isHidden());
    EXPECT_TRUE(screen->resume_btn()->isHidden());

    // One tick after resuming makes exactly one read, and the marker lock has to outlive the
    // pause.
    tick();
    EXPECT_EQ(state->read_calls, TICKS_TO_MEASURE + 1);
    EXPECT_TRUE(screen->paused_frame().has_value());
    EXPECT_EQ(screen->status_bar()->frame_count(), TICKS_TO_MEASURE + 1);
}

TEST_F(PracticeScreen, WithFrameOverlapResumingNeverShowsAFrameReadBeforeThePause) {
    screen->set_frame_overlap(true);
    // With overlap a tick shows the frame read one tick earlier. The first tick shows nothing, so
    // one extra tick is needed for TICKS_TO_MEASURE frames to be shown.
    tick(TICKS_TO_MEASURE + 1);
    ASSERT_EQ(screen->status_bar()->frame_count(), TICKS_TO_MEASURE);
    EXPECT_EQ(depth_text(), measured_depth_text());

    // The frame read at the last tick before the pause is never shown: the
    // first tick after resuming reads a new frame and shows nothing yet.
    screen->pause_analysis();
    // Paused ticks read nothing. The reads stand at TICKS_TO_MEASURE + 1 until the tick after
    // resuming makes them TICKS_TO_MEASURE + 2.
    tick(2);
    screen->resume_analysis();
    tick();
    EXPECT_EQ(state->read_calls, TICKS_TO_MEASURE + 2);
    EXPECT_EQ(screen->status_bar()->frame_count(), TICKS_TO_MEASURE);
    tick();
    EXPECT_EQ(screen->status_bar()->frame_count(), TICKS_TO_MEASURE + 1);
    // The shown picture is the frame read at the first tick after resuming
    // (compared in a corner the overlay leaves alone).
    ASSERT_TRUE(screen->paused_frame().has_value());
    // Reads count from 0 and the scene repeats, hence the remainder. Indices 0 to TICKS_TO_MEASURE
    // were read before the pause, so the last of them is the frame that must not appear, and
    // TICKS_TO_MEASURE + 1 is the first one read after resuming.
    const auto frame = [](int read) { return scene_frames()[read % scene_frames().size()]; };
    // The bottom right 32 by 32 pixels of a 1280 by 720 frame: columns 1248 to 1279, rows 688 to
    // 719.
    const cv::Rect corner(1280 - 32, 720 - 32, 32, 32);
    const cv::Mat shown = (*screen->paused_frame())(corner);
    EXPECT_TRUE(same_pixels(shown, frame(TICKS_TO_MEASURE + 1)(corner)));
    // This second check proves that the corner really tells the two neighbouring frames apart.
    EXPECT_FALSE(same_pixels(shown, frame(TICKS_TO_MEASURE)(corner)));
}

// In the background a tick shows the frame the worker measured since the
// last tick; the frame in flight when the pause came is never shown.
TEST_F(PracticeScreen, InTheBackgroundResumingNeverShowsAFrameReadBeforeThePause) {
    for (const bool overlap : {false, true}) {
        SCOPED_TRACE(overlap ? "with frame overlap" : "alone");
        // The old screen has to go first. SetUp() replaces the camera before the screen, which
        // would leave the old screen pointing at a destroyed camera.
        screen.reset();
        SetUp();
        screen->set_frame_overlap(overlap);
        screen->set_background_measurement(true);
        // Waiting for the worker after each tick makes the result ready for the next one, so the
        // counts below do not depend on thread timing.
        const auto step = [this](int count) {
            for (int i = 0; i < count; ++i) {
                tick();
                screen->wait_for_measurement();
            }
        };
        // The worker's pipeline hands a frame back one hand-in later.
        const int behind = overlap ? 2 : 1;
        // The first `behind` ticks show nothing. With overlap that is two, so TICKS_TO_MEASURE + 2
        // ticks show TICKS_TO_MEASURE frames.
        step(TICKS_TO_MEASURE + behind);
        ASSERT_EQ(screen->status_bar()->frame_count(), TICKS_TO_MEASURE);
        EXPECT_EQ(depth_text(), measured_depth_text());
        EXPECT_TRUE(same_pixels(*screen->paused_frame(), reference_measurement().drawn_frame))
            << "the overlay is drawn on the frame it was measured on";

        // Reads count from 0, so this number is also the index of the first frame read after
        // resuming, and one less is the last frame read before the pause.
        const int reads_before_pause = state->read_calls;
        QTest::mouseClick(screen->pause_btn(), Qt::LeftButton);
        step(2);
        EXPECT_EQ(state->read_calls, reads_before_pause) << "no reads while paused";
        QTest::mouseClick(screen->resume_btn(), Qt::LeftButton);
        // The pipeline fills again from empty: `behind` ticks leave the count alone, and the next
        // tick shows the first new frame. A count that rose earlier would mean a frame from before
        // the pause had slipped through.
        step(behind);
        EXPECT_EQ(screen->status_bar()->frame_count(), TICKS_TO_MEASURE);
        step(1);
        ASSERT_EQ(screen->status_bar()->frame_count(), TICKS_TO_MEASURE + 1);
        // The first frame read after resuming (compared in a corner the
        // overlay leaves alone).
        const auto frame = [](int read) { return scene_frames()[read % scene_frames().size()]; };
        const cv::Rect corner(1280 - 32, 720 - 32, 32, 32);
        const cv::Mat shown = (*screen->paused_frame())(corner);
        EXPECT_TRUE(same_pixels(shown, frame(reads_before_pause)(corner)));
        EXPECT_FALSE(same_pixels(shown, frame(reads_before_pause - 1)(corner)));

        // A marker reload with a frame in flight: that frame is never shown,
        // and the engine starts afresh on the frames read after the reload.
        ASSERT_EQ(qr_status(), "QR: ✓ 検出");
        // A bare tick(), not step(), so that a frame is still with the worker when the reload is
        // clicked.
        tick();
        QTest::mouseClick(screen->header()->qr_reload_btn(), Qt::LeftButton);
        // Lets that frame finish before the next tick, which is the moment its outdated result
        // could be picked up.
        screen->wait_for_measurement();
        const int shown_before_reload = screen->status_bar()->frame_count();
        step(behind);
        EXPECT_EQ(screen->status_bar()->frame_count(), shown_before_reload);
        step(1);
        EXPECT_EQ(screen->status_bar()->frame_count(), shown_before_reload + 1);
        EXPECT_EQ(qr_status(), "QR: ✗ 未検出") << "the marker lock was forgotten";
        screen->stop();
    }
}

// With no frame kept, a paused tick has nothing to show again, so the view and the read-out stay
// as they were built.
TEST_F(PracticeScreen, PausingBeforeAnyFrameShowsNothingNew) {
    screen->pause_analysis();
    tick(3);
    EXPECT_EQ(state->read_calls, 0);
    EXPECT_FALSE(has_picture(*screen));
    EXPECT_EQ(depth_text(), "-- mm");
}

TEST_F(PracticeScreen, ProtractorToggledWhilePausedRedrawsTheFrozenPicture) {
    tick(TICKS_TO_MEASURE);
    screen->pause_analysis();
    // The tick puts the kept frame on the view, so both pictures compared below come from the same
    // paused path.
    tick();
    const QImage without = screen->camera_widget()->image_label()->pixmap().toImage();

    QTest::mouseClick(screen->header()->protractor_btn(), Qt::LeftButton);
    EXPECT_TRUE(screen->camera_widget()->show_protractor());
    tick();
    const QImage with = screen->camera_widget()->image_label()->pixmap().toImage();
    EXPECT_NE(with, without);

    QTest::mouseClick(screen->header()->protractor_btn(), Qt::LeftButton);
    EXPECT_FALSE(screen->camera_widget()->show_protractor());
    tick();
    // Equal to the first picture again: the protractor is laid over the kept frame at each showing
    // and leaves no trace in it.
    EXPECT_EQ(screen->camera_widget()->image_label()->pixmap().toImage(), without);
}

TEST_F(PracticeScreen, ACameraThatStopsDeliveringLeavesTheLastPictureAndReadouts) {
    tick(TICKS_TO_MEASURE);
    const qint64 picture = shown_picture(*screen);
    const cv::Mat kept = screen->paused_frame()->clone();

    // The ticks that follow still ask for frames but get none. A failed read must not touch the
    // picture, the kept frame, the read-outs or the frame count.
    camera->stop_delivering();
    tick(3);
    EXPECT_EQ(state->read_calls, TICKS_TO_MEASURE + 3) << "it keeps trying";
    EXPECT_EQ(shown_picture(*screen), picture);
    EXPECT_TRUE(same_pixels(*screen->paused_frame(), kept));
    EXPECT_EQ(depth_text(), measured_depth_text());
    EXPECT_EQ(needle_status(), "鍼: ✓ 検出");
    EXPECT_EQ(screen->status_bar()->frame_count(), TICKS_TO_MEASURE);
}

TEST_F(PracticeScreen, AfterResumingNothingIsReshownUntilAFrameIsRead) {
    tick(TICKS_TO_MEASURE);
    screen->pause_analysis();
    tick();
    // Resuming drops the kept frame, so the failed reads below have nothing to fall back on and
    // the view keeps the picture it had.
    screen->resume_analysis();
    const qint64 picture = shown_picture(*screen);

    camera->stop_delivering();
    tick(2);
    EXPECT_EQ(shown_picture(*screen), picture);
    EXPECT_FALSE(screen->paused_frame().has_value());

    // Paused again with nothing kept: still nothing to show.
    screen->pause_analysis();
    tick();
    EXPECT_EQ(shown_picture(*screen), picture);
}

TEST(PracticeScreenCamera, AnAbsentOrClosedCameraMakesEveryTickDoNothing) {
    auto closed = std::make_unique<ScriptedCamera>(scene_frames());  // never opened
    // Both cases must end a tick before any read. The casts give the two list entries one common
    // pointer type.
    for (Camera* camera : {static_cast<Camera*>(nullptr), static_cast<Camera*>(closed.get())}) {
        PracticeModeWidget screen(camera, ModeSettings{}, nullptr, frozen_clock);
        screen.update_frame();
        screen.pause_analysis();
        screen.update_frame();
        EXPECT_TRUE(screen.camera_widget()->image_label()->pixmap().isNull());
        EXPECT_EQ(screen.status_bar()->frame_count(), 0);
    }
    EXPECT_EQ(closed->state()->read_calls, 0);
}

TEST_F(PracticeScreen, QrReloadWhilePausedMakesTheMarkersBeFoundAgainAfterResuming) {
    tick(TICKS_TO_MEASURE);
    screen->pause_analysis();
    tick();

    QTest::mouseClick(screen->header()->qr_reload_btn(), Qt::LeftButton);
    EXPECT_TRUE(screen->is_paused()) << "the reload leaves the pause alone";
    EXPECT_FALSE(screen->resume_btn()->isHidden());
    tick();
    EXPECT_EQ(state->read_calls, TICKS_TO_MEASURE);

    screen->resume_analysis();
    // Ticks 1 to TICKS_TO_LOCK - 1 must still lack the markers, and the tick after the loop is the
    // one that locks. The needle is found again on that same tick.
    for (int i = 1; i < TICKS_TO_LOCK; ++i) {
        tick();
        EXPECT_EQ(qr_status(), "QR: ✗ 未検出") << "tick " << i << " after resuming";
        EXPECT_EQ(depth_text(), measured_depth_text()) << "the read-out keeps its last values";
    }
    tick();
    EXPECT_EQ(qr_status(), "QR: ✓ 検出");
    EXPECT_EQ(needle_status(), "鍼: ✓ 検出");
}

TEST_F(PracticeScreen, ExitStopsTheTimerAndAsksToLeaveAlsoWhilePaused) {
    QSignalSpy exit_spy(screen.get(), &ModeScreen::exit_requested);
    // The pause must not stand in the way of leaving: the click still stops the timer and emits
    // the signal once.
    screen->start();
    screen->pause_analysis();

    QTest::mouseClick(screen->header()->exit_btn(), Qt::LeftButton);
    EXPECT_EQ(exit_spy.count(), 1);
    EXPECT_FALSE(screen->camera_timer()->isActive());
    EXPECT_EQ(state->release_calls, 0);
}

// With the precise estimator the read-out holds its last reliable value
// through frames it cannot trust: fingers over the handle's top are measured
// from its lower end and say so, and a frame whose needle is gone leaves the
// number in place, dimmed and marked as held.
TEST(PracticeScreenPrecise, HoldsTheReadOutAndSaysHowItWasMeasured) {
    CameraSceneParams p;
    p.px_per_mm = 4.0;
    p.shaft_length_mm = 40;
    // The depth of 20 mm and the angle of 70 degrees are the very values the panel has to show
    // below.
    p.needle = {20, 70, Lean::Right, true};
    p.hand = HandGrip::Top;
    std::vector<cv::Mat> held_by_fingers;
    {
        const CameraSceneRenderer renderer(p);
        for (int i = 0; i < 3; ++i) held_by_fingers.push_back(renderer.render(i));
    }
    // Changed only after the frames with fingers are rendered, so those keep their needle and
    // hand.
    p.needle.present = false;
    p.hand = HandGrip::None;
    const cv::Mat no_needle = CameraSceneRenderer(p).render(0);

    auto camera = std::make_unique<ScriptedCamera>(held_by_fingers);
    camera->open(0);
    const std::shared_ptr<ScriptedCamera::State> state = camera->state();
    PracticeModeWidget screen(camera.get(), ModeSettings{}, nullptr, frozen_clock);
    screen.set_estimator(Estimator::precise);
    const MetricsPanel* panel = screen.metrics_panel();
    for (int i = 0; i < TICKS_TO_MEASURE; ++i) screen.update_frame();
    EXPECT_EQ(panel->depth_value()->text(), "20 mm");
    EXPECT_EQ(panel->angle_value()->text(), "70°");
    // Not held, yet the state label shows: the label also explains how a fresh value was measured.
    EXPECT_FALSE(panel->is_held());
    EXPECT_FALSE(panel->readout_state_label()->isHidden());
    EXPECT_EQ(panel->readout_state_label()->text(), "上端隠れ");

    // Swaps the scene under the running screen. The position goes back to 0 because the new list
    // has a single frame.
    state->frames = {no_needle};
    state->next_frame = 0;
    for (int i = 0; i < 3; ++i) screen.update_frame();
    // The status bar reports the current frame, while the metrics panel goes on showing the last
    // reliable value.
    EXPECT_EQ(screen.status_bar()->needle_status()->text(), "鍼: ✗ 未検出");
    EXPECT_EQ(panel->depth_value()->text(), "20 mm");
    EXPECT_EQ(panel->angle_value()->text(), "70°");
    EXPECT_TRUE(panel->is_held());
    EXPECT_EQ(panel->readout_state_label()->text(), "保持中");
}
