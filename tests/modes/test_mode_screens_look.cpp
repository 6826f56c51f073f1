// Both screens laid out at the main window's minimum size with a measured
// needle on them. With ORVELIN_UI_SCREENSHOT_DIR set, each is also saved there
// as a PNG for a look by eye.
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>

#include "modes/practice_mode_widget.h"
#include "modes/test_mode_widget.h"
#include "scene_camera.h"
#include "ui_components/camera_widget.h"
#include "ui_components/header_bar.h"
#include "ui_components/metrics_panel.h"
#include "ui_components/status_bar.h"

namespace {

constexpr int WINDOW_WIDTH = 1400;
constexpr int WINDOW_HEIGHT = 900;

// Shows the screen at the window's size, runs the frame step by hand and
// checks the arrangement the practice and test screens share.
void show_measured(PausableModeWidget& screen, const char* file_name) {
    screen.setStyleSheet("background-color: #0d0d1a; color: #e8e8e8;");
    screen.resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    screen.show();
    QApplication::processEvents();
    for (int i = 0; i < TICKS_TO_MEASURE; ++i) screen.update_frame();
    QApplication::processEvents();

    const QRect header = screen.header()->geometry();
    const QRect picture = screen.camera_widget()->geometry();
    const QRect panel = screen.metrics_panel()->geometry();
    const QRect controls = screen.control_panel()->geometry();
    const QRect status = screen.status_bar()->geometry();
    EXPECT_EQ(header.top(), 0);
    EXPECT_EQ(header.width(), WINDOW_WIDTH);
    EXPECT_EQ(status.bottom(), WINDOW_HEIGHT - 1);
    EXPECT_EQ(picture.left(), 10);
    EXPECT_EQ(picture.top(), header.bottom() + 1 + 10);
    EXPECT_LT(picture.right(), panel.left());
    EXPECT_EQ(panel.right(), WINDOW_WIDTH - 1 - 10);
    EXPECT_GT(picture.width(), 2 * panel.width()) << "the picture takes most of the width";
    EXPECT_LT(panel.bottom(), controls.top());
    EXPECT_FALSE(screen.camera_widget()->image_label()->pixmap().isNull());

    if (const char* dir = std::getenv("ORVELIN_UI_SCREENSHOT_DIR")) {
        QDir().mkpath(dir);
        EXPECT_TRUE(screen.grab().save(QDir(dir).filePath(file_name)));
    }
}

}  // namespace

TEST(ModeScreensLook, PracticeScreenShowsPictureReadoutAndPauseBeside) {
    auto camera = open_scene_camera();
    PracticeModeWidget screen(camera.get(), ModeSettings{}, nullptr, frozen_clock);
    screen.header()->protractor_btn()->click();
    show_measured(screen, "practice_mode.png");
}

TEST(ModeScreensLook, TestScreenAddsTheTargetAndTheNextButtonBelowThePause) {
    auto camera = open_scene_camera();
    ModeSettings settings;
    settings.angle_level = QStringLiteral("中級");
    TestModeWidget screen(camera.get(), settings, TargetPicker(3u), nullptr, frozen_clock);
    screen.start();
    screen.stop();
    show_measured(screen, "test_mode.png");
    EXPECT_GT(screen.next_btn()->mapTo(&screen, QPoint(0, 0)).y(),
              screen.pause_btn()->mapTo(&screen, QPoint(0, 0)).y());
    EXPECT_FALSE(screen.metrics_panel()->target_frame()->isHidden());
}
