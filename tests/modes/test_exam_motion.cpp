// With the precise estimator the exam keeps how the needle moved for each
// judged item: the insertion's speed and time in the item's result box, and
// insertion, evaluation window and trace in the exam record. With the
// standard estimator neither box nor record changes.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "camera_utils/scripted_camera.h"
#include "exam_files/number_format.h"
#include "exam_screen_fixture.h"
#include "motion_recording.h"

namespace {

// Plays a rendered needle recording through the exam screen on a hand-set clock and checks that
// one measured insertion shows up alike in the item's motion, the result box and the exported
// record. Each tick sets the clock to frame / FPS and then processes one frame, so recording time
// and detector time agree. Answers to modal boxes are queued on a ModalDriver before the step that
// opens the box. A second case feeds a reading without a camera and expects an empty motion entry
// beside the result.
constexpr double FPS = 10.0;

// Takes the result box's text, then closes it with "OK".
ModalDriver::Action read_result_box(QString* text) {
    // The action runs after this function has returned, so the pointer is captured by value and
    // the string must outlive the driver. Without a "resultText" label the string stays as it was,
    // but the box is still closed.
    return [text](QWidget* modal) {
        if (auto* label = modal->findChild<QLabel*>(QStringLiteral("resultText")))
            *text = plain_text(label->text());
        ModalDriver::click_button(modal, QStringLiteral("OK"));
    };
}

}  // namespace

TEST(ExamMotion, EachItemKeepsItsInsertionSpeedShowsItAndWritesItToTheRecord) {
    // In at 10 mm/s from 1.5 s to 3 s, then held for the evaluation.
    static const MotionRecording rec = render_motion("hold 1.5; insert to 15 at 10; hold 8", FPS);
    ScriptedCamera camera(rec.frames);
    camera.open(0);
    FakeWorld world;
    StepClock clock;
    ExamModeWidget::Environment environment = world.environment();
    environment.detector_clock = clock.clock();
    const ExamConfig config = exam_config({{1, 15.0, 90.0}}, {{"試験名", "前期"}});
    ExamModeWidget screen(&camera, exam_settings(config), std::move(environment));
    screen.set_estimator(Estimator::precise);
    screen.start();
    screen.stop();  // the test runs the frame loop itself, one frame per tick

    int frame = 0;
    const auto next_frame = [&] {
        *clock.now = frame++ / FPS;
        screen.update_frame();
    };
    while (frame < 35) next_frame();
    QString box_text;
    {
        ModalDriver driver;
        driver.then(read_result_box(&box_text));
        screen.evaluate_btn()->click();
        // The guard ends the loop after 200 ticks, 20 s of clock time, should the countdown never
        // hide; the driver check below then reports the missing box.
        for (int guard = 0; guard < 200 && !screen.eval_progress()->isHidden(); ++guard) {
            next_frame();
            countdown_tick(screen);
        }
        EXPECT_TRUE(driver.finished()) << "no result box";
    }

    ASSERT_EQ(screen.results().size(), 1u);
    ASSERT_EQ(screen.item_motions().size(), 1u);
    ASSERT_TRUE(screen.item_motions()[0]);
    const ItemMotion& motion = *screen.item_motions()[0];
    ASSERT_TRUE(motion.insertion);
    EXPECT_NEAR(motion.insertion->mean_speed_mm_s, 10.0, 0.5);
    EXPECT_NEAR(motion.insertion->start_s, 1.5, 0.2);
    EXPECT_NEAR(motion.insertion->end_s, 3.0, 0.3);
    // The click follows frame 34 with no tick between, so the window opens at 34 / 10 = 3.4 s.
    EXPECT_NEAR(motion.evaluation_start_s, 3.4, 1e-9);
    EXPECT_GT(motion.evaluation_end_s, motion.evaluation_start_s + 2.9);
    ASSERT_FALSE(motion.trace.empty());
    // Samples are 0.1 s apart, so the last one may lie one frame before the end of the window.
    EXPECT_NEAR(motion.trace.back().t, motion.evaluation_end_s, 0.11);
    EXPECT_NEAR(motion.trace.back().depth_mm, 15.0, 0.3);
    // The expected text is built from the measured values, not from the nominal 10.0 mm/s and 1.5
    // s, so a small measuring error cannot fail the comparison of the wording.
    EXPECT_TRUE(box_text.contains(
        QStringLiteral("刺入速度: %1 mm/s (刺入時間: %2 秒)")
            .arg(NumberFormat::fixed(motion.insertion->mean_speed_mm_s, 1),
                 NumberFormat::fixed(motion.insertion->end_s - motion.insertion->start_s, 1))))
        << box_text.toStdString();

    finish_after_last(screen);
    QTemporaryDir dir;
    const QString path = dir.filePath("S001.csv");
    world.save_answers->push_back(path);
    {
        ModalDriver driver;
        driver.then(answer_box(QMessageBox::Ok));
        screen.csv_btn()->click();
        EXPECT_TRUE(driver.finished());
    }
    QFile file(dir.filePath("S001.exam.jsonl"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The whole file parses as one JSON document only because a single export wrote a single line.
    const QJsonObject item =
        QJsonDocument::fromJson(file.readAll()).object()["items"].toArray()[0].toObject();
    const QJsonObject written = item["motion"].toObject();
    // Rounding to two decimals moves a value by at most 0.005.
    EXPECT_NEAR(written["insertion"].toObject()["mean_speed_mm_s"].toDouble(),
                motion.insertion->mean_speed_mm_s, 0.005);
    EXPECT_NEAR(written["evaluation"].toObject()["start_s"].toDouble(), 3.4, 1e-9);
    const QJsonObject trace = written["trace"].toObject();
    for (const char* key : {"t_s", "depth_mm", "angle_deg"})
        EXPECT_EQ(trace[key].toArray().size(), static_cast<qsizetype>(motion.trace.size())) << key;
    EXPECT_NEAR(trace["depth_mm"].toArray().last().toDouble(), motion.trace.back().depth_mm, 0.005);
}

TEST(ExamMotion, TheStandardEstimatorKeepsNoMotionAndItsResultBoxIsUnchanged) {
    FakeWorld world;
    ExamModeWidget screen(nullptr, exam_settings(exam_config({{1, 15.0, 90.0}})),
                          world.environment());
    screen.start();
    QString box_text;
    ModalDriver driver;
    driver.then(read_result_box(&box_text));
    evaluate_at(screen, 14.0, 88.0);
    EXPECT_TRUE(driver.finished());
    ASSERT_EQ(screen.item_motions().size(), 1u);
    // The list still has an entry for the judged item, which keeps it in step with the results;
    // the entry is just empty.
    EXPECT_FALSE(screen.item_motions()[0]);
    EXPECT_FALSE(box_text.contains(QStringLiteral("刺入"))) << box_text.toStdString();
    EXPECT_TRUE(box_text.contains(QStringLiteral("深度: 14.0 mm"))) << box_text.toStdString();
}
