// The practice and test screens with the precise estimator follow how the
// needle moves: a live depth trace, the last insertion's speed and time, and
// on the practice screen lifting-thrusting against a chosen target. With the
// standard estimator none of it is shown or fed.
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "camera_utils/scripted_camera.h"
#include "modes/practice_mode_widget.h"
#include "modes/test_mode_widget.h"
#include "motion_recording.h"
#include "ui_components/depth_trace.h"
#include "ui_components/metrics_panel.h"
#include "ui_components/motion_panel.h"

namespace {

// Plays one rendered needle motion through the practice and test screens and checks what their
// motion parts show. The frames sit in a scripted camera, and play() sets the shared step clock to
// a frame's time just before each update_frame(), so speeds and frequencies follow from frame
// numbers and not from how fast the test runs. This holds because the recording is rendered and
// played at the same rate, the constant below.
constexpr double FPS = 10.0;

// Still, then in at 10 mm/s, then lifting-thrusting 3 mm at 1 Hz; rendered
// once for the program.
const MotionRecording& recording() {
    // Rendered at the first call and kept, so every later call hands out the same frames. At 10
    // frames a second one 1 Hz lifting-thrusting cycle spans 10 frames.
    static const MotionRecording rec = render_motion(
        "hold 1.5; insert to 15 at 10; hold 1; lift-thrust 3 at 1 for 4; hold 1", FPS);
    return rec;
}

template <typename Screen>
void play(Screen& screen, const StepClock& clock, std::size_t frames = recording().frames.size()) {
    // Frame i is stamped i / 10 s, so frame 15 falls at 1.5 s. The clock is set first because the
    // frame step takes its time from it.
    for (std::size_t i = 0; i < frames; ++i) {
        *clock.now = i / FPS;
        screen.update_frame();
    }
}

}  // namespace

TEST(MotionOnScreen, PracticeShowsTheInsertionAndLiftThrustingAgainstItsTarget) {
    ScriptedCamera camera(recording().frames);
    camera.open(0);
    StepClock clock;
    PracticeModeWidget screen(&camera, ModeSettings{}, nullptr, clock.clock());
    EXPECT_TRUE(screen.motion_panel()->isHidden());
    EXPECT_TRUE(screen.lift_thrust_controls()->isHidden());

    screen.set_estimator(Estimator::precise);
    EXPECT_FALSE(screen.motion_panel()->isHidden());
    EXPECT_FALSE(screen.lift_thrust_controls()->isHidden());
    // The panel appears with the estimator, but its lifting-thrusting box waits for the button
    // click below.
    EXPECT_TRUE(screen.motion_panel()->lift_thrust_box()->isHidden());
    screen.amplitude_spin()->setValue(3.0);
    screen.frequency_spin()->setValue(1.0);
    QTest::mouseClick(screen.lift_thrust_btn(), Qt::LeftButton);
    EXPECT_FALSE(screen.motion_panel()->lift_thrust_box()->isHidden());
    play(screen, clock);

    const std::vector<Insertion>& insertions = screen.motion().insertions();
    // Exactly one: the downward strokes of the lifting-thrusting must not be counted as further
    // insertions. The check also guards the indexing below.
    ASSERT_EQ(insertions.size(), 1u);
    EXPECT_NEAR(insertions[0].mean_speed_mm_s, 10.0, 0.5);
    EXPECT_EQ(screen.motion_panel()->insertion_label()->text(),
              MotionPanel::insertion_text(insertions[0], false));

    // The closing hold may already have ended the episode, so the last finished one is taken when
    // none is running.
    std::optional<LiftThrustEpisode> episode = screen.motion().current_episode();
    if (!episode && !screen.motion().episodes().empty())
        episode = screen.motion().episodes().back();
    ASSERT_TRUE(episode);
    EXPECT_NEAR(episode->amplitude_mm, 3.0, 0.3);
    EXPECT_NEAR(episode->frequency_hz, 1.0, 0.05);
    // Must repeat the values typed into the two spin boxes, since the expected texts are built
    // from it.
    const LiftThrustTarget target{3.0, 1.0};
    EXPECT_EQ(screen.motion_panel()->amplitude_label()->text(),
              MotionPanel::amplitude_text(episode, target));
    EXPECT_EQ(screen.motion_panel()->frequency_label()->text(),
              MotionPanel::frequency_text(episode, target));
    EXPECT_TRUE(
        screen.motion_panel()->amplitude_label()->styleSheet().contains(MotionPanel::COLOR_GOOD));

    // The trace has every frame's time, and the depth of the measured ones.
    const auto& samples = screen.motion_panel()->trace()->samples();
    ASSERT_FALSE(samples.empty());
    // Frames count from 0, so the last of n is stamped (n - 1) / 10 s.
    EXPECT_NEAR(samples.back().t, (recording().frames.size() - 1) / FPS, 1e-9);
    ASSERT_TRUE(samples.back().depth_mm);
    EXPECT_NEAR(*samples.back().depth_mm, 15.0, 0.3);

    // Reloading the markers starts the motion afresh.
    screen.reload_qr();
    // Checked with no frame step in between: the reload itself empties both.
    EXPECT_TRUE(screen.motion_panel()->trace()->samples().empty());
    EXPECT_TRUE(screen.motion().insertions().empty());
}

TEST(MotionOnScreen, TheStandardEstimatorsScreensShowAndFeedNothingOfIt) {
    ScriptedCamera camera(recording().frames);
    camera.open(0);
    StepClock clock;
    PracticeModeWidget screen(&camera, ModeSettings{}, nullptr, clock.clock());
    screen.set_estimator(Estimator::precise);
    // Going to precise and back also shows that the switch undoes what the first call brought up.
    screen.set_estimator(Estimator::standard);
    play(screen, clock, 12);
    EXPECT_TRUE(screen.motion_panel()->isHidden());
    EXPECT_TRUE(screen.lift_thrust_controls()->isHidden());
    EXPECT_TRUE(screen.motion_panel()->trace()->samples().empty());
    EXPECT_TRUE(screen.motion().insertions().empty());
}

TEST(MotionOnScreen, TheTestScreensTraceMarksTheTargetDepth) {
    ScriptedCamera camera(recording().frames);
    camera.open(0);
    TestModeWidget screen(&camera, ModeSettings{});
    screen.set_estimator(Estimator::precise);
    screen.start();
    screen.stop();
    ASSERT_TRUE(screen.target_depth());
    // The picker is not seeded here, so the trace is compared with the screen's own target. A new
    // target may equal the old one, which is why no change is demanded below.
    EXPECT_EQ(screen.motion_panel()->trace()->target_depth(),
              std::optional<double>(*screen.target_depth()));
    screen.generate_new_target();
    EXPECT_EQ(screen.motion_panel()->trace()->target_depth(),
              std::optional<double>(*screen.target_depth()));
}
