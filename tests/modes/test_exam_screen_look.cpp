// The exam screen and its three dialogs laid out for real on the offscreen
// platform. With ORVELIN_UI_SCREENSHOT_DIR set, each is also saved there as a
// PNG for a look by eye.
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QDir>

#include "exam_screen_fixture.h"
#include "modes/scene_camera.h"
#include "ui_components/action_button_panel.h"
#include "ui_components/camera_widget.h"
#include "ui_components/exam_info_panel.h"
#include "ui_components/header_bar.h"
#include "ui_components/metrics_panel.h"
#include "ui_components/status_bar.h"

namespace {

// Walks one exam of two items through its visible stages and checks positions and sizes at each:
// the countdown in progress, the result and correction dialogs, the summary, and the finished
// screen. Widgets are measured only after pending events have been processed, since Qt applies
// layout changes through the event loop. Dialogs are checked from inside ModalDriver actions,
// while they are open.
constexpr int WINDOW_WIDTH = 1400;
constexpr int WINDOW_HEIGHT = 900;

void save_shot(QWidget* widget, const char* file_name) {
    // Without the variable nothing is drawn or saved. Pending events are handled before the grab
    // so that the picture shows the current layout and text.
    if (const char* dir = std::getenv("ORVELIN_UI_SCREENSHOT_DIR")) {
        QDir().mkpath(dir);
        QApplication::processEvents();
        EXPECT_TRUE(widget->grab().save(QDir(dir).filePath(file_name)));
    }
}

}  // namespace

TEST(ExamScreenLook, ScreenDialogsAndSummaryAreLaidOutAsDesigned) {
    FakeWorld world;
    // The camera is declared before the screen and so destroyed after it; the screen holds only a
    // plain pointer.
    auto camera = open_scene_camera();
    ExamModeWidget screen(
        camera.get(),
        exam_settings(exam_config({{1, 20.0, 90.0}, {2, 15.0, 60.0}}, {{"試験名", "前期"}}),
                      "S2025001"),
        world.environment());
    screen.setStyleSheet("background-color: #0d0d1a; color: #e8e8e8;");
    screen.resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    screen.show();
    screen.start();
    screen.camera_timer()->stop();  // the test runs the frame step itself
    QApplication::processEvents();
    // The click on evaluate needs readings to work with, so these frames come first.
    for (int i = 0; i < TICKS_TO_MEASURE; ++i) screen.update_frame();
    screen.evaluate_btn()->click();
    // Twenty ticks leave the countdown still running, so its bar is visible and takes up space
    // when the geometry is read.
    for (int i = 0; i < 20; ++i) {
        screen.update_frame();
        countdown_tick(screen);
    }
    QApplication::processEvents();

    const QRect header = screen.header()->geometry();
    const QRect picture = screen.camera_widget()->geometry();
    const QRect info = screen.exam_info()->geometry();
    const QRect metrics = screen.metrics_panel()->geometry();
    const QRect countdown = screen.eval_progress()->geometry();
    const QRect actions = screen.action_panel()->geometry();
    EXPECT_EQ(header.top(), 0);
    EXPECT_EQ(header.width(), WINDOW_WIDTH);
    EXPECT_EQ(picture.left(), 10);
    EXPECT_LT(picture.right(), info.left());
    // QRect::right() is left + width - 1, so with a margin of 10 in a 1400 wide window the edge is
    // at 1389. The same rule puts the bottom of the status bar at 899.
    EXPECT_EQ(info.right(), WINDOW_WIDTH - 1 - 10);
    EXPECT_GT(picture.width(), 2 * info.width());
    EXPECT_LT(info.bottom(), metrics.top());
    EXPECT_LT(metrics.bottom(), countdown.top());
    EXPECT_LT(countdown.bottom(), actions.top());
    EXPECT_EQ(screen.status_bar()->geometry().bottom(), WINDOW_HEIGHT - 1);
    save_shot(&screen, "exam_screen_evaluating.png");

    // The countdown opens the result dialog when it ends in the loop below, so the answers are
    // queued before that loop goes on.
    ModalDriver driver;
    driver
        .then([](QWidget* modal) {
            save_shot(modal, "exam_result_dialog.png");
            ModalDriver::click_button(modal, "結果を修正");
        })
        .then([](QWidget* modal) {
            EXPECT_EQ(modal->size(), QSize(350, 250));
            save_shot(modal, "exam_manual_dialog.png");
            ModalDriver::click_button(modal, "確定");
        })
        .then(answer_box(QMessageBox::Ok));
    while (!screen.eval_progress()->isHidden()) {
        screen.update_frame();
        countdown_tick(screen);
    }
    ASSERT_TRUE(driver.finished());
    screen.next_btn()->click();
    ModalDriver judge_second;
    judge_second.then_click("OK");
    evaluate_at(screen, 17.26, 58.4);
    ASSERT_TRUE(judge_second.finished());

    ModalDriver summary;
    summary.then([](QWidget* modal) {
        EXPECT_GE(modal->width(), 550);
        EXPECT_GE(modal->height(), 450);
        save_shot(modal, "exam_summary_dialog.png");
        ModalDriver::click_button(modal, "閉じる");
    });
    // With both items judged, the next button opens the summary instead of another item. The click
    // returns once the dialog is closed, so the check can follow directly.
    screen.next_btn()->click();
    ASSERT_TRUE(summary.finished());
    // The CSV button has just appeared; the layout must settle before its place beside the status
    // bar is read.
    QApplication::processEvents();
    const QRect csv = screen.csv_btn()->geometry();
    EXPECT_FALSE(screen.csv_btn()->isHidden());
    EXPECT_LT(screen.status_bar()->geometry().right(), csv.left());
    EXPECT_GT(csv.right(), WINDOW_WIDTH - 40);
    save_shot(&screen, "exam_screen_finished.png");
    screen.stop();
}
