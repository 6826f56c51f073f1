// The exam screen driven through its buttons and its real dialogs: the item
// sequence, the countdown's collection, judging, manual correction, the
// summary, random order, and leaving or closing with results.
#include <algorithm>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include "camera_utils/scripted_camera.h"
#include "exam_screen_fixture.h"
#include "modes/scene_camera.h"
#include "support/qt_printers.h"
#include "ui_components/action_button_panel.h"
#include "ui_components/camera_widget.h"
#include "ui_components/exam_info_panel.h"
#include "ui_components/header_bar.h"
#include "ui_components/metrics_panel.h"

namespace {

// Shared by the test that feeds results by hand and the one that goes through camera frames, since
// both ways must end in the same warning.
const QString NO_NEEDLE = QStringLiteral("鍼が検出できませんでした。再度評価してください。");

// Builds screens against a FakeWorld instead of the real surroundings. Tests either feed detection
// results by hand, with no camera, or pass a camera and drive the frame loop. Modal dialogs are
// answered by a ModalDriver that is loaded before the call that opens them.
class ExamScreen : public ::testing::Test {
  protected:
    // Returns a screen that is not started yet, so tests can look at its state before start(). The
    // camera is passed as a raw pointer and stays with the caller, who must keep it alive while
    // the screen uses it. The seed matters only for a configuration with random order.
    std::unique_ptr<ExamModeWidget> make(const ExamConfig& config, std::uint32_t seed = 1,
                                         Camera* camera = nullptr) {
        auto screen = std::make_unique<ExamModeWidget>(camera, exam_settings(config),
                                                       world.environment(seed));
        screen->resize(1400, 900);
        return screen;
    }

    // Target 10 mm at 45 degrees, then 20 mm at 60 degrees.
    std::unique_ptr<ExamModeWidget> two_items(std::vector<std::pair<QString, QString>> extra = {}) {
        // Has no camera, so nothing is measured unless the test feeds it. Extra settings such as
        // tolerances are handed on to the configuration.
        auto screen = make(exam_config({{1, 10.0, 45.0}, {2, 20.0, 60.0}}, std::move(extra)));
        screen->start();
        return screen;
    }

    // GoogleTest builds a fresh fixture for each test, but the cases looped over inside one test
    // share this object. Its clock, recorded prompts and queued answers carry over from case to
    // case unless they are reset.
    FakeWorld world;
};

// Answers the result dialog with the button `button`, keeping its text.
ModalDriver::Action result_dialog(const QString& button, QString* shown) {
    // `shown` is written only when the driver runs the action, so the string has to outlive the
    // driver's work. The text is read before the click, because the click ends the dialog. Without
    // the label `shown` stays empty and the caller's comparison fails.
    return [button, shown](QWidget* modal) {
        if (auto* text = modal->findChild<QLabel*>(QStringLiteral("resultText"))) {
            *shown = plain_text(text->text());
        }
        ModalDriver::click_button(modal, button);
    };
}

// The -1 values stay when the dialog does not hold exactly two spin boxes, so such a change shows
// up as a failed comparison rather than as a crash.
struct ManualDialogSeen {
    QString title;
    int depth = -1;
    int angle = -1;
    QString depth_suffix;
    QString angle_suffix;
};

// Reads the manual input dialog, optionally types new values, then presses `button`.
ModalDriver::Action manual_dialog(const QString& button, ManualDialogSeen* seen,
                                  std::optional<std::pair<int, int>> typed = std::nullopt) {
    return [button, seen, typed](QWidget* modal) {
        // Depends on the order of the spin boxes among the dialog's children: depth first, angle
        // second. Swapping them in the dialog would swap the values read and typed here.
        const QList<QSpinBox*> inputs = modal->findChildren<QSpinBox*>();
        seen->title = modal->windowTitle();
        if (inputs.size() == 2) {
            // The starting values are recorded before anything is typed, because tests check what
            // the dialog proposed and not only what was confirmed.
            seen->depth = inputs[0]->value();
            seen->angle = inputs[1]->value();
            seen->depth_suffix = inputs[0]->suffix();
            seen->angle_suffix = inputs[1]->suffix();
            if (typed) {
                inputs[0]->setValue(typed->first);
                inputs[1]->setValue(typed->second);
            }
        }
        ModalDriver::click_button(modal, button);
    };
}

struct SummarySeen {
    QString student;
    QStringList rows;  // one line per row: its labels' plain texts joined by " | "
    QString counts;
};

ModalDriver::Action summary_dialog(SummarySeen* seen) {
    // Collects the student line, the counts and the rows, then closes the dialog. A part that is
    // not found leaves its field empty.
    return [seen](QWidget* modal) {
        if (auto* student = modal->findChild<QLabel*>(QStringLiteral("summaryStudent"))) {
            seen->student = plain_text(student->text());
        }
        if (auto* counts = modal->findChild<QLabel*>(QStringLiteral("summaryCounts"))) {
            seen->counts = counts->text();
        }
        if (auto* rows = modal->findChild<QWidget*>(QStringLiteral("summaryRows"))) {
            QStringList current;
            // Only direct children are taken, in child order, which has to be the reading order
            // for the rows to come out right.
            for (QLabel* label : rows->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
                const QString text = plain_text(label->text());
                // The labels form one flat list, so a row is recognised by its first label. With
                // labels 試験3, depth, angle, 試験1, the fourth one closes the first row and begins
                // the next. This lets a row have an optional extra label, such as the mark for a
                // manual correction.
                if (text.startsWith(QStringLiteral("試験")) && !current.isEmpty()) {
                    seen->rows << current.join(QStringLiteral(" | "));
                    current.clear();
                }
                current << text;
            }
            // No further 試験 label follows the last row, so it has to be added here. With no items
            // nothing was gathered and no empty row appears.
            if (!current.isEmpty()) seen->rows << current.join(QStringLiteral(" | "));
        }
        ModalDriver::click_button(modal, QStringLiteral("閉じる"));
    };
}

}  // namespace

TEST_F(ExamScreen, TakesToleranceAndNameFromTheConfigurationOrTheirDefaults) {
    struct Case {
        const char* name;
        std::vector<std::pair<QString, QString>> settings;
        double tolerance_depth;
        double tolerance_angle;
        QString exam_name;
    };
    // The third case gives the depth tolerance under both keys, 3 and 2.5, and expects 2.5: the
    // English key wins wherever it stands in the list. The same holds for the exam name, 前期
    // against Final.
    const std::vector<Case> cases = {
        {"nothing given", {}, 5.0, 5.0, "実技試験"},
        {"keys the editor writes",
         {{"深さ許容誤差", "3"}, {"角度許容誤差", "7"}, {"試験名", "前期"}},
         3.0,
         7.0,
         "前期"},
        {"alternatives win",
         {{"深さ許容誤差", "3"},
          {"tolerance_depth", "2.5"},
          {"tolerance_angle", "10"},
          {"試験名", "前期"},
          {"exam_name", "Final"}},
         2.5,
         10.0,
         "Final"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto screen = make(exam_config({{1, 10.0, 45.0}}, c.settings));
        EXPECT_EQ(screen->tolerance_depth(), c.tolerance_depth);
        EXPECT_EQ(screen->tolerance_angle(), c.tolerance_angle);
        EXPECT_EQ(screen->exam_name(), c.exam_name);
    }

    // Settings without any configuration must still give a usable screen: no items, empty student
    // and file, the default name and a 40 mm needle.
    ExamModeWidget bare(nullptr, ModeSettings{}, world.environment());
    EXPECT_TRUE(bare.items().empty());
    EXPECT_EQ(bare.student_id(), "");
    EXPECT_EQ(bare.config_file(), "");
    EXPECT_EQ(bare.exam_name(), "実技試験");
    EXPECT_EQ(bare.detector().shaft_length_mm(), 40.0);
}

TEST_F(ExamScreen, StartsOnTheFirstItemWithTheNextButtonAndCountdownHidden) {
    // The items are numbered 7 and 8 on purpose: the label checked below shows the position, 1/2,
    // and not the number from the file.
    const auto screen = make(exam_config({{7, 12.5, 45.0}, {8, 20.0, 60.0}}));
    EXPECT_EQ(screen->header()->title_text(), "実技試験モード");
    EXPECT_EQ(screen->evaluate_btn()->text(), "評価する");
    EXPECT_EQ(screen->action_panel()->get_button("evaluate"), screen->evaluate_btn());
    EXPECT_EQ(screen->next_btn()->text(), "次の項目へ");
    EXPECT_EQ(screen->action_panel()->get_button("next"), screen->next_btn());
    EXPECT_TRUE(screen->next_btn()->isHidden());
    EXPECT_EQ(screen->csv_btn()->text(), "CSV出力");
    EXPECT_TRUE(screen->csv_btn()->isHidden());
    EXPECT_TRUE(screen->eval_progress()->isHidden());
    EXPECT_EQ(screen->eval_progress()->duration_sec(), 3.0);
    // Building the screen does not run the camera timer; start() does.
    EXPECT_FALSE(screen->camera_timer()->isActive());

    screen->start();
    EXPECT_TRUE(screen->camera_timer()->isActive());
    EXPECT_EQ(screen->exam_info()->item_label()->text(), "項目 1/2");
    EXPECT_EQ(screen->exam_info()->student_label()->text(), "学籍番号: S001");
    EXPECT_EQ(screen->metrics_panel()->target_depth(), 12.5);
    EXPECT_EQ(screen->metrics_panel()->target_angle(), 45.0);
    EXPECT_FALSE(screen->metrics_panel()->target_frame()->isHidden());
    EXPECT_FALSE(screen->evaluate_btn()->isHidden());
    EXPECT_TRUE(screen->evaluate_btn()->isEnabled());

    screen->header()->protractor_btn()->click();
    EXPECT_TRUE(screen->camera_widget()->show_protractor());
}

TEST_F(ExamScreen, JudgesTheMediansOnUnroundedErrorsAndShowsThemRounded) {
    // Target 10 mm at 45 degrees, both tolerances 5.
    struct Case {
        double raw_depth;
        double raw_angle;
        QString shown;
        double measured_depth;
        double depth_error;
        const char* depth_pass;
        const char* angle_pass;
    };
    // The pass mark uses the raw error, while text and record use one decimal. 15.04 is shown as
    // +5.0 but fails, because 5.04 exceeds 5; exactly 15.0 passes, so the limit is inclusive.
    // 10.25 and 10.75 are exact in binary and go to the even digit, 10.2 and 10.8. 10.35 is stored
    // slightly below its written value and gives 10.3. For 9.96 the error -0.04 becomes -0.0 and
    // keeps its sign.
    const std::vector<Case> cases = {
        {15.04, 45.0, "深度: 15.0 mm (誤差: +5.0 mm) [否]\n角度: 45.0° (誤差: +0.0°) [合]", 15.0,
         5.0, "否", "合"},
        {15.0, 50.0, "深度: 15.0 mm (誤差: +5.0 mm) [合]\n角度: 50.0° (誤差: +5.0°) [合]", 15.0,
         5.0, "合", "合"},
        {4.96, 39.9, "深度: 5.0 mm (誤差: -5.0 mm) [否]\n角度: 39.9° (誤差: -5.1°) [否]", 5.0, -5.0,
         "否", "否"},
        {9.96, 44.96, "深度: 10.0 mm (誤差: -0.0 mm) [合]\n角度: 45.0° (誤差: -0.0°) [合]", 10.0,
         -0.0, "合", "合"},
        {10.25, 45.0, "深度: 10.2 mm (誤差: +0.2 mm) [合]\n角度: 45.0° (誤差: +0.0°) [合]", 10.2,
         0.2, "合", "合"},
        {10.75, 45.0, "深度: 10.8 mm (誤差: +0.8 mm) [合]\n角度: 45.0° (誤差: +0.0°) [合]", 10.8,
         0.8, "合", "合"},
        {10.35, 45.0, "深度: 10.3 mm (誤差: +0.3 mm) [合]\n角度: 45.0° (誤差: +0.0°) [合]", 10.3,
         0.3, "合", "合"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw_depth);
        // Each case needs its own screen, since an item that has been judged cannot be evaluated a
        // second time.
        const auto screen = two_items();
        QString shown;
        ModalDriver driver;
        // Loaded before the evaluation starts, because the result dialog opens inside
        // evaluate_at() and has to be answered there.
        driver.then(result_dialog("OK", &shown));
        evaluate_at(*screen, c.raw_depth, c.raw_angle);
        ASSERT_TRUE(driver.finished());
        EXPECT_EQ(driver.titles(), QStringList{"評価完了"});
        EXPECT_EQ(shown, c.shown);

        ASSERT_EQ(screen->results().size(), 1u);
        const ExamResultRecord& record = screen->results().front();
        EXPECT_EQ(record.measured_depth, c.measured_depth);
        EXPECT_EQ(record.depth_error, c.depth_error);
        // Comparing with == treats -0.0 and 0.0 as equal, so the sign needs its own check.
        EXPECT_EQ(std::signbit(record.depth_error), std::signbit(c.depth_error));
        EXPECT_EQ(record.depth_pass, c.depth_pass);
        EXPECT_EQ(record.angle_pass, c.angle_pass);
        EXPECT_EQ(record.timestamp, "2025-04-01 13:05:09");
        EXPECT_EQ(record.student_id, "S001");
        EXPECT_EQ(record.item, 1);
        EXPECT_EQ(record.target_depth, 10.0);
        EXPECT_EQ(record.target_angle, 45.0);
        // An absent value means that the record was never corrected; a correction sets it to true.
        EXPECT_FALSE(record.manual_edit.has_value());
        // A judged item is not evaluated again: only the next item is offered.
        EXPECT_TRUE(screen->evaluate_btn()->isHidden());
        EXPECT_FALSE(screen->next_btn()->isHidden());
    }
}

TEST_F(ExamScreen, ResultDialogColoursEachMarkOnItsOwn) {
    const auto screen = two_items();
    QString rich;
    ModalDriver driver;
    driver.then([&rich](QWidget* modal) {
        // Takes the label's raw markup instead of plain_text(), because the colours checked below
        // exist only in the markup.
        rich = modal->findChild<QLabel*>(QStringLiteral("resultText"))->text();
        EXPECT_EQ(modal->size(), QSize(400, 220));
        modal->close();  // the close button changes nothing, like "OK"
    });
    // Depth 16.0 is 6 mm off and fails while the angle is exact and passes, so one dialog has to
    // show both colours.
    evaluate_at(*screen, 16.0, 45.0);
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(rich.contains("color:#f44336'>[否]")) << rich.toStdString();
    EXPECT_TRUE(rich.contains("color:#4caf50'>[合]")) << rich.toStdString();
    EXPECT_EQ(screen->results().size(), 1u);
}

TEST_F(ExamScreen, CollectsEveryResultWhileTheCountdownRunsAndNothingElse) {
    const auto screen = two_items();
    screen->collect_evaluation_frame(needle_frame(99.0, 99.0));  // before "評価する"
    EXPECT_TRUE(screen->evaluation_frames().empty());

    // Three needle frames lie among 27 without a needle. Their depths 12, 30 and 13 have the
    // median 13, while the mean would be about 18.3, so the outlier in frame 10 shows which of the
    // two is used. The angles 40, 80 and 41 work the same way and give 41.
    std::vector<DetectionResult> frames(30, no_needle());
    frames[3] = needle_frame(12.0, 40.0);
    frames[10] = needle_frame(30.0, 80.0);
    frames[20] = needle_frame(13.0, 41.0);
    ModalDriver driver;
    driver.then_click("OK");
    evaluate_with(*screen, frames);
    ASSERT_TRUE(driver.finished());

    EXPECT_EQ(screen->evaluation_frames().size(), 30u) << "frames without a needle are kept too";
    ASSERT_EQ(screen->results().size(), 1u);
    // The median of the needle frames alone: 13 mm and 41 degrees.
    EXPECT_EQ(screen->results().front().measured_depth, 13.0);
    EXPECT_EQ(screen->results().front().measured_angle, 41.0);

    // The frames stay readable after the judgement, but a late one is not added.
    screen->collect_evaluation_frame(needle_frame(99.0, 99.0));  // after the countdown
    EXPECT_EQ(screen->evaluation_frames().size(), 30u);
}

TEST_F(ExamScreen, AWindowWithoutNeedleWarnsRecordsNothingAndMayBeRepeated) {
    const auto screen = two_items();
    std::vector<SeenBox> boxes;
    ModalDriver driver;
    // A warning box takes the place of the result dialog here. If the result dialog came up
    // instead, the checks on title, text and icon below would fail.
    driver.then(answer_box(QMessageBox::Ok, &boxes));
    evaluate_with(*screen, std::vector<DetectionResult>(60, no_needle()));
    ASSERT_TRUE(driver.finished());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "エラー");
    EXPECT_EQ(boxes[0].text, NO_NEEDLE);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);

    EXPECT_TRUE(screen->results().empty());
    // The screen stays on the same item with the evaluate button ready and no way to move on, so
    // the student can only try again.
    EXPECT_EQ(screen->current_item_index(), 0);
    EXPECT_FALSE(screen->evaluate_btn()->isHidden());
    EXPECT_TRUE(screen->evaluate_btn()->isEnabled());
    EXPECT_TRUE(screen->next_btn()->isHidden());

    // The second attempt on the same screen succeeds and is recorded for item 1, which shows that
    // nothing from the empty window is left over.
    judge(*screen, 11.0, 44.0);
    ASSERT_EQ(screen->results().size(), 1u);
    EXPECT_EQ(screen->results().front().item, 1);
}

TEST_F(ExamScreen, TheCountdownCollectsTheEnginesResultsOfTheFramesItShows) {
    const double reference_depth = *reference_measurement().result.raw_insertion_mm;
    const double reference_angle = *reference_measurement().result.raw_angle;
    // A second detector with the same needle length and a frozen clock is given the same frames in
    // the same order, so its results can be compared with the screen's one by one.
    NeedleDetector reference(40.0, frozen_clock);
    std::vector<DetectionResult> expected;
    for (int i = 0; i < TICKS_TO_MEASURE + 60; ++i) {
        // The scene repeats when its frames run out, hence the remainder. The list covers the
        // ticks before the press and the 60 of the countdown.
        expected.push_back(reference.process_frame(scene_frames()[i % scene_frames().size()]));
    }
    // Without overlap each tick shows the frame it read; with it, the frame
    // read at the tick before, so the countdown sees the frame read just
    // before it began and those read while it ran but the last.
    for (const bool overlap : {false, true}) {
        SCOPED_TRACE(overlap ? "frame overlap" : "one frame per tick");
        auto camera = open_scene_camera();
        // The target is the reference depth rounded to whole millimetres, so it is at most 0.5 mm
        // away and well inside the default tolerance of 5. The depth must therefore pass.
        auto screen = make(exam_config({{1, std::round(reference_depth), 90.0}}), 1, camera.get());
        screen->set_frame_overlap(overlap);
        screen->start();
        // The detector needs this many frames before it delivers a measurement, so the countdown
        // begins only afterwards.
        for (int i = 0; i < TICKS_TO_MEASURE; ++i) screen->update_frame();

        ModalDriver driver;
        driver.then_click("OK");
        EXPECT_EQ(evaluate_through_frame_loop(*screen), 60);
        ASSERT_TRUE(driver.finished());
        ASSERT_EQ(screen->evaluation_frames().size(), 60u);
        // With overlap the first collected result belongs to the frame read one tick earlier, so
        // the comparison starts one place sooner in the expected list. Both cases compare 60
        // results.
        const std::size_t first_shown = TICKS_TO_MEASURE - (overlap ? 1 : 0);
        for (std::size_t j = 0; j < 60; ++j) {
            EXPECT_EQ(screen->evaluation_frames()[j], expected[first_shown + j]) << j;
        }
        ASSERT_EQ(screen->results().size(), 1u);
        EXPECT_NEAR(screen->results().front().measured_depth, reference_depth, 1.0);
        EXPECT_NEAR(screen->results().front().measured_angle, reference_angle, 1.0);
        EXPECT_EQ(screen->results().front().depth_pass, "合");
        screen->stop();
    }
}

// In the background the frame shown at the press of "評価する" was read
// before it; the countdown leaves it out and collects the frames read while
// it ran.
TEST_F(ExamScreen, InTheBackgroundTheCountdownCollectsOnlyFramesReadWhileItRan) {
    const double reference_depth = *reference_measurement().result.raw_insertion_mm;
    auto camera = open_scene_camera();
    // Written only while the worker is idle: the engine reads it there.
    auto now = std::make_shared<double>(0.0);
    ExamModeWidget::Environment environment = world.environment();
    // Only the detector's clock is replaced; the rest of the environment stays as the fixture
    // provides it. The lambda shares ownership of the value, so the test can move the time while
    // the engine holds the clock.
    environment.detector_clock = [now] { return *now; };
    ExamModeWidget screen(camera.get(),
                          exam_settings(exam_config({{1, std::round(reference_depth), 90.0}})),
                          std::move(environment));
    screen.set_background_measurement(true);
    screen.start();
    // One tick more than in the foreground test, as a result from the worker is shown only by a
    // later update. Waiting after each update makes the order of frames the same on every run and
    // leaves the worker idle.
    for (int i = 0; i < TICKS_TO_MEASURE + 1; ++i) {
        screen.update_frame();
        screen.wait_for_measurement();
    }

    *now = 1.0;
    ModalDriver driver;
    driver.then_click("OK");
    screen.evaluate_btn()->click();
    int ticks = 0;
    // The upper bound of 100 ends the loop if the countdown never finishes; the check for exactly
    // 60 ticks then reports it.
    for (; !screen.eval_progress()->isHidden() && ticks < 100; ++ticks) {
        screen.update_frame();
        // The wait before the countdown tick makes sure that the frame just read has been
        // measured, so the number of collected frames does not depend on how fast the worker is.
        screen.wait_for_measurement();
        countdown_tick(screen);
    }
    ASSERT_TRUE(driver.finished());
    EXPECT_EQ(ticks, 60);
    // 60 ticks show 60 results, and the first of them belongs to the frame read before the press,
    // which leaves 59.
    EXPECT_EQ(screen.evaluation_frames().size(), 59u)
        << "the frame read before the press is left out";
    for (const DetectionResult& result : screen.evaluation_frames()) {
        EXPECT_TRUE(result.has_needle());
    }
    ASSERT_EQ(screen.results().size(), 1u);
    EXPECT_NEAR(screen.results().front().measured_depth, reference_depth, 1.0);
    screen.stop();
}

TEST_F(ExamScreen, AnEmptySceneGivesTheNoNeedleWarningThroughTheFrameLoop) {
    // A single evenly grey picture of 1280 x 720, in which there is no needle to find.
    ScriptedCamera camera({cv::Mat(720, 1280, CV_8UC3, cv::Scalar(40, 40, 40))});
    camera.open(0);
    auto screen = make(exam_config({{1, 10.0, 45.0}}), 1, &camera);
    screen->start();
    std::vector<SeenBox> boxes;
    ModalDriver driver;
    driver.then(answer_box(QMessageBox::Ok, &boxes));
    EXPECT_EQ(evaluate_through_frame_loop(*screen), 60);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, NO_NEEDLE);
    // All 60 frames were collected although none had a needle, so the warning comes from judging
    // them and not from an empty collection.
    EXPECT_EQ(screen->evaluation_frames().size(), 60u);
    EXPECT_TRUE(screen->results().empty());
    screen->stop();
}

TEST_F(ExamScreen, ManualCorrectionStartsFromTruncatedValuesAndMarksTheRecord) {
    // Target 10 mm at 45 degrees; tolerances 5 mm and 2 degrees; measured 12.9 mm at 47.6.
    struct Case {
        const char* name;
        std::optional<std::pair<int, int>> typed;
        QString info;
        double measured_depth;
        double measured_angle;
        const char* depth_pass;
        const char* angle_pass;
    };
    // Both inputs are whole numbers, and errors and marks are worked out anew from them.
    // Confirming 12 and 47 gives +2.0 and +2.0, and the angle passes exactly at its tolerance of
    // 2. Typing 16 and 42 gives +6.0 and -3.0, and both fail.
    const std::vector<Case> cases = {
        {"confirmed unchanged", std::nullopt,
         "結果を修正しました\n\n深度: 12 mm (誤差: +2.0 mm) [合]\n角度: 47° (誤差: +2.0°) [合]",
         12.0, 47.0, "合", "合"},
        {"new values", std::pair{16, 42},
         "結果を修正しました\n\n深度: 16 mm (誤差: +6.0 mm) [否]\n角度: 42° (誤差: -3.0°) [否]",
         16.0, 42.0, "否", "否"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *world.now = JUDGED_AT;
        // With an angle tolerance of 2 the measured 47.6 is 2.6 off and fails, while the proposed
        // 47 passes. An unchanged confirmation therefore still alters the mark, which shows that
        // it is judged again.
        const auto screen = two_items({{"tolerance_angle", "2"}});
        QString shown;
        ManualDialogSeen manual;
        std::vector<SeenBox> boxes;
        ModalDriver driver;
        // Three dialogs follow one another within a single evaluation: the result, the manual
        // input and the confirmation. The driver answers them in the order in which they are added
        // here.
        driver.then(result_dialog("結果を修正", &shown))
            .then([this, &manual, typed = c.typed](QWidget* modal) {
                // Judged before the correction: the record keeps that time.
                *world.now = JUDGED_AT.addSecs(600);
                manual_dialog("確定", &manual, typed)(modal);
            })
            .then(answer_box(QMessageBox::Ok, &boxes));
        evaluate_at(*screen, 12.9, 47.6);
        ASSERT_TRUE(driver.finished());
        EXPECT_EQ(manual.title, "結果を手動入力");
        // 12.9 becomes 12 and 47.6 becomes 47; rounding would have given 13 and 48.
        EXPECT_EQ(manual.depth, 12);
        EXPECT_EQ(manual.angle, 47);
        EXPECT_EQ(manual.depth_suffix, " mm");
        EXPECT_EQ(manual.angle_suffix, " °");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "修正完了");
        EXPECT_EQ(boxes[0].text, c.info);
        EXPECT_EQ(boxes[0].icon, QMessageBox::Information);

        ASSERT_EQ(screen->results().size(), 1u);
        const ExamResultRecord& record = screen->results().front();
        EXPECT_EQ(record.manual_edit, std::optional<bool>(true));
        EXPECT_EQ(record.measured_depth, c.measured_depth);
        EXPECT_EQ(record.measured_angle, c.measured_angle);
        EXPECT_EQ(record.depth_error, c.measured_depth - 10.0);
        EXPECT_EQ(record.depth_pass, c.depth_pass);
        EXPECT_EQ(record.angle_pass, c.angle_pass);
        // The clock was moved on by ten minutes while the manual dialog was open, so a timestamp
        // taken at the correction would read 13:15:09.
        EXPECT_EQ(record.timestamp, "2025-04-01 13:05:09");
        EXPECT_FALSE(screen->next_btn()->isHidden());
    }
}

TEST_F(ExamScreen, CancellingTheManualInputKeepsTheRecordAndOutOfRangeValuesAreClamped) {
    const auto screen = two_items();
    QString shown;
    ManualDialogSeen manual;
    ModalDriver driver;
    driver.then(result_dialog("結果を修正", &shown)).then(manual_dialog("キャンセル", &manual));
    // 123.45 mm lies beyond the input's upper end of 100. Only the proposed value is limited: the
    // record keeps the measurement, rounded to 123.5.
    evaluate_at(*screen, 123.45, 45.0);
    ASSERT_TRUE(driver.finished());
    EXPECT_EQ(manual.depth, 100) << "brought to the end of the range";
    EXPECT_EQ(manual.angle, 45);
    ASSERT_EQ(screen->results().size(), 1u);
    EXPECT_EQ(screen->results().front().measured_depth, 123.5);
    // Cancelling leaves the record unmarked, although the manual dialog had been opened.
    EXPECT_FALSE(screen->results().front().manual_edit.has_value());
}

TEST_F(ExamScreen, SummaryListsTheRecordsInJudgingOrderAfterTheLastItem) {
    // The item numbers 3, 1, 2 differ from the positions, so the summary rows show whether they
    // carry the item's own number and keep the order of judging.
    const auto screen = make(exam_config({{3, 10.0, 45.0}, {1, 20.0, 60.0}, {2, 30.0, 30.0}}), 1);
    screen->start();
    judge(*screen, 12.5, 44.6);  // +2.5 -> +2, -0.4 -> -0
    screen->next_btn()->click();
    EXPECT_EQ(screen->exam_info()->item_label()->text(), "項目 2/3");
    judge(*screen, 26.0, 60.0);  // +6.0 fails
    screen->next_btn()->click();
    {
        QString shown;
        ManualDialogSeen manual;
        ModalDriver driver;
        driver.then(result_dialog("結果を修正", &shown))
            .then(manual_dialog("確定", &manual, std::pair{27, 40}))
            .then(answer_box(QMessageBox::Ok));
        evaluate_at(*screen, 31.0, 31.0);
        ASSERT_TRUE(driver.finished());
    }
    // The exam does not end by itself after the last judgement.
    EXPECT_FALSE(screen->next_btn()->isHidden());

    SummarySeen summary;
    ModalDriver driver;
    driver.then(summary_dialog(&summary));
    // It is this press after the last item that ends the exam and opens the summary, so the driver
    // has to be ready before it.
    screen->next_btn()->click();
    ASSERT_TRUE(driver.finished());
    EXPECT_EQ(driver.titles(), QStringList{"試験終了"});
    EXPECT_EQ(summary.student, "学籍番号: S001");
    // Errors are shown as whole numbers with their sign: +2.5 goes to the even +2, and -0.4
    // becomes -0. Only the corrected item has a fourth part.
    EXPECT_EQ(summary.rows, (QStringList{
                                "試験3 | 深度 +2mm；合 | 角度 -0°；合",
                                "試験1 | 深度 +6mm；否 | 角度 +0°；合",
                                "試験2 | 深度 -3mm；合 | 角度 +10°；否 | ※手動修正",
                            }));
    // Depth passes for items 3 and 2, angle for items 3 and 1, so both counts are 2 of 3. The
    // corrected marks are the ones counted.
    EXPECT_EQ(summary.counts, "合格: 深度 2/3, 角度 2/3　｜　CSV出力ボタンで結果を保存できます");

    EXPECT_TRUE(screen->evaluate_btn()->isHidden());
    EXPECT_TRUE(screen->next_btn()->isHidden());
    EXPECT_FALSE(screen->csv_btn()->isHidden());
    // The finished screen stays on the last item instead of counting past it.
    EXPECT_EQ(screen->exam_info()->item_label()->text(), "項目 3/3");
    EXPECT_EQ(screen->metrics_panel()->target_depth(), 30.0);
}

TEST_F(ExamScreen, RandomOrderShufflesTheItemsWithTheInjectedSource) {
    std::vector<ExamItem> file_order;
    for (int i = 1; i <= 10; ++i) file_order.push_back({i, 5.0 * i, 9.0 * i});
    // Returns a copy of the items, so the list remains valid after the temporary screen is gone.
    const auto random = [&](std::uint32_t seed) {
        return make(exam_config(file_order, {{"order", "random"}}), seed)->items();
    };
    const std::vector<ExamItem> first = random(7);
    EXPECT_NE(first, file_order);
    // Shuffling may only change the order; each item keeps its number together with its depth and
    // angle.
    EXPECT_TRUE(std::is_permutation(first.begin(), first.end(), file_order.begin()));
    EXPECT_EQ(random(7), first) << "a seeded source replays its order";
    EXPECT_NE(random(8), first);

    // Only the exact lower-case word shuffles. Another spelling or an empty value keeps the order
    // of the file, even with the seed that gave a different order above.
    for (const char* order : {"sequential", "Random", ""}) {
        SCOPED_TRACE(order);
        EXPECT_EQ(make(exam_config(file_order, {{"order", order}}), 7)->items(), file_order);
    }

    // The shuffled items are asked, judged and recorded in that order.
    const auto screen = make(exam_config(file_order, {{"order", "random"}}), 7);
    screen->start();
    EXPECT_EQ(screen->metrics_panel()->target_depth(), first[0].depth);
    judge(*screen, first[0].depth, first[0].angle);
    screen->next_btn()->click();
    judge(*screen, first[1].depth, first[1].angle);
    ASSERT_EQ(screen->results().size(), 2u);
    EXPECT_EQ(screen->results()[0].item, first[0].item);
    EXPECT_EQ(screen->results()[1].item, first[1].item);
    // The second item was judged exactly at its own target. Had the screen compared it with
    // another item's depth, the error would not be 0, since all depths differ.
    EXPECT_EQ(screen->results()[1].depth_error, 0.0);
}

TEST_F(ExamScreen, AnExamWithoutItemsFinishesAtStartWithNothingToExport) {
    const auto screen = make(exam_config({}));
    SummarySeen summary;
    ModalDriver driver;
    // With no items the summary opens inside start() itself, so the driver must be loaded before
    // that call.
    driver.then(summary_dialog(&summary));
    screen->start();
    ASSERT_TRUE(driver.finished());
    EXPECT_TRUE(summary.rows.isEmpty());
    EXPECT_EQ(summary.counts, "合格: 深度 0/0, 角度 0/0　｜　CSV出力ボタンで結果を保存できます");
    // No item was ever put on the screen, so the info panel still shows its initial texts for item
    // and student.
    EXPECT_EQ(screen->exam_info()->item_label()->text(), "項目 1/10");
    EXPECT_EQ(screen->exam_info()->student_label()->text(), "学籍番号: ------");
    EXPECT_FALSE(screen->csv_btn()->isHidden());
    EXPECT_TRUE(screen->evaluate_btn()->isHidden());

    std::vector<SeenBox> boxes;
    ModalDriver export_driver;
    export_driver.then(answer_box(QMessageBox::Ok, &boxes));
    // The export button is offered even without results. Pressing it leads to a warning and never
    // reaches the file prompt, as the empty prompt list shows.
    screen->csv_btn()->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "エラー");
    EXPECT_EQ(boxes[0].text, "出力する結果がありません");
    EXPECT_TRUE(world.prompts->empty()) << "no file dialog";
}

TEST_F(ExamScreen, StoppingBreaksOffARunningCountdownWithoutARecord) {
    const auto screen = two_items();
    screen->evaluate_btn()->click();
    // The countdown already holds a usable needle frame when it is stopped. The absence of a
    // record therefore shows that stop() drops the evaluation rather than finishing it early.
    screen->collect_evaluation_frame(needle_frame(12.0, 40.0));
    countdown_tick(*screen);
    screen->stop();
    EXPECT_TRUE(screen->eval_progress()->isHidden());
    EXPECT_FALSE(screen->eval_progress()->timer()->isActive());
    EXPECT_FALSE(screen->camera_timer()->isActive());
    EXPECT_TRUE(screen->results().empty());
}

TEST_F(ExamScreen, LeavingWithoutResultsAsksNothing) {
    const auto screen = two_items();
    // No driver is set up, because leaving without results must not open any dialog.
    QSignalSpy exits(screen.get(), &ModeScreen::exit_requested);
    screen->header()->exit_btn()->click();
    EXPECT_EQ(exits.count(), 1);
    EXPECT_FALSE(screen->camera_timer()->isActive());
}

TEST_F(ExamScreen, TheExitQuestionLeavesOnlyAfterNoOrASavedExport) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A folder cannot be opened for writing as a file, so choosing its path makes the save fail.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    struct Case {
        const char* name;
        QMessageBox::StandardButton answer;
        // An absent value means that the save prompt must not be reached at all, while an empty
        // string stands for a prompt that was opened and cancelled.
        std::optional<QString> chosen_file;  // what the save prompt answers, if it is asked
        bool leaves;
        QStringList box_titles;  // after the question
    };
    const std::vector<Case> cases = {
        {"no", QMessageBox::No, std::nullopt, true, {}},
        {"cancel", QMessageBox::Cancel, std::nullopt, false, {}},
        {"yes and saved", QMessageBox::Yes, dir.filePath("saved.csv"), true, {"完了"}},
        {"yes, then gave up in the file dialog", QMessageBox::Yes, QString(), false, {}},
        {"yes, and the save failed", QMessageBox::Yes, dir.filePath("folder"), false, {"エラー"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list of prompts belongs to the fixture and would otherwise still hold those of the
        // earlier cases, which would spoil the count below.
        world.prompts->clear();
        const auto screen = two_items();
        judge(*screen, 11.0, 46.0);
        if (c.chosen_file) world.save_answers->push_back(*c.chosen_file);
        QSignalSpy exits(screen.get(), &ModeScreen::exit_requested);

        std::vector<SeenBox> boxes;
        ModalDriver driver;
        driver.then(answer_box(c.answer, &boxes));
        // Adds one OK for each box expected after the question: the success message or the error.
        // Cancelling the file prompt is followed by no box.
        for (int i = 0; i < c.box_titles.size(); ++i) driver.then(answer_box(QMessageBox::Ok));
        screen->header()->exit_btn()->click();
        ASSERT_TRUE(driver.finished());

        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes[0].title, "確認");
        EXPECT_EQ(boxes[0].text, "試験結果をCSV出力しますか？");
        // The first title belongs to the question itself and is skipped, leaving the boxes that
        // followed it.
        EXPECT_EQ(driver.titles().mid(1), c.box_titles);
        EXPECT_EQ(world.prompts->size(), c.chosen_file ? 1u : 0u);
        EXPECT_EQ(exits.count(), c.leaves ? 1 : 0);
        // A screen that is not left must go on working, so its camera timer keeps running. On
        // leaving, the timer stops along with the exit signal.
        EXPECT_EQ(screen->camera_timer()->isActive(), !c.leaves);
        // The record survives every answer, so a failed or cancelled export can be tried again.
        EXPECT_EQ(screen->results().size(), 1u);
    }
}

TEST_F(ExamScreen, ClosingTheWindowAsksOnlyWhileResultsAreUnsaved) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        QMessageBox::StandardButton answer;
        std::optional<QString> chosen_file;
        bool closes;
    };
    const std::vector<Case> cases = {
        {"cancel keeps the window", QMessageBox::Cancel, std::nullopt, false},
        {"no closes without saving", QMessageBox::No, std::nullopt, true},
        {"yes closes once saved", QMessageBox::Yes, dir.filePath("close.csv"), true},
        {"yes, then gave up in the file dialog", QMessageBox::Yes, QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto screen = two_items();
        // No driver is waiting here, so confirm_close() has to agree without asking.
        EXPECT_TRUE(screen->confirm_close()) << "nothing to lose yet";

        judge(*screen, 11.0, 46.0);
        if (c.chosen_file) world.save_answers->push_back(*c.chosen_file);
        std::vector<SeenBox> boxes;
        ModalDriver driver;
        driver.then(answer_box(c.answer, &boxes));
        // Only a real path leads to a message after saving. An empty one ends in silence, and a
        // second action for it would remain unused and fail the finished() check.
        if (c.chosen_file && !c.chosen_file->isEmpty()) driver.then(answer_box(QMessageBox::Ok));
        // The caller learns from the return value whether the window may close. After a yes that
        // depends on the export, so a cancelled file prompt keeps the window open.
        EXPECT_EQ(screen->confirm_close(), c.closes);
        ASSERT_TRUE(driver.finished());
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes[0].title, "確認");
        EXPECT_EQ(boxes[0].text, "試験結果をCSV出力しますか？");
    }
}

TEST_F(ExamScreen, SavedResultsCloseWithoutAQuestionUntilTheyChangeAgain) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto screen = two_items();
    judge(*screen, 11.0, 46.0);
    // The path is queued before the export, whose save prompt is answered from this list.
    world.save_answers->push_back(dir.filePath("results.csv"));
    {
        // The block ends this driver before the next part, so the question-free confirm_close()
        // below runs with no driver that could answer a box.
        ModalDriver driver;
        driver.then(answer_box(QMessageBox::Ok));
        EXPECT_TRUE(screen->export_csv());
        ASSERT_TRUE(driver.finished());
    }
    EXPECT_FALSE(screen->has_unsaved_results());
    EXPECT_TRUE(screen->confirm_close());

    screen->next_btn()->click();
    // Judging one more item after the export makes the results unsaved again, although the first
    // record is already in the file.
    judge(*screen, 21.0, 61.0);
    EXPECT_TRUE(screen->has_unsaved_results());
    ModalDriver driver;
    // Cancel is answered this time, which shows both that the question is back and that it can
    // still hold the window open.
    driver.then(answer_box(QMessageBox::Cancel));
    EXPECT_FALSE(screen->confirm_close());
    EXPECT_TRUE(driver.finished());
}
