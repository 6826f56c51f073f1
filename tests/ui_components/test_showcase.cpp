// All display components on one window, laid out as a mode screen lays them
// out and wired as it wires them. With ORVELIN_UI_SCREENSHOT set to a path the
// window is also saved there as a PNG for a look by eye.
#include <gtest/gtest.h>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <opencv2/imgproc.hpp>

#include "ui_components/action_button_panel.h"
#include "ui_components/camera_widget.h"
#include "ui_components/evaluation_progress.h"
#include "ui_components/exam_info_panel.h"
#include "ui_components/header_bar.h"
#include "ui_components/metrics_panel.h"
#include "ui_components/status_bar.h"

namespace {

// A side view of a silicone block with a marker on each side and a needle
// entering the surface at (640, 400).
cv::Mat scene() {
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(70, 75, 80));
    cv::rectangle(frame, {200, 400}, {1080, 720}, cv::Scalar(170, 180, 215), cv::FILLED);
    for (const int x : {120, 1080}) {
        cv::rectangle(frame, {x, 250}, {x + 80, 330}, cv::Scalar(255, 255, 255), cv::FILLED);
        cv::rectangle(frame, {x + 8, 258}, {x + 72, 322}, cv::Scalar(20, 20, 20), cv::FILLED);
    }
    cv::line(frame, {760, 150}, {700, 300}, cv::Scalar(40, 120, 200), 10);  // handle
    cv::line(frame, {700, 300}, {640, 400}, cv::Scalar(200, 200, 200), 3);  // shaft
    cv::circle(frame, {640, 400}, 6, cv::Scalar(0, 0, 255), cv::FILLED);
    return frame;
}

DetectionResult full_result() {
    DetectionResult result;
    result.qr_detected = true;
    result.roi_valid = true;
    result.surface_detected = true;
    result.needle_detected = true;
    result.insert = cv::Point(640, 400);
    result.insertion_mm = 18;
    result.angle = 52;
    return result;
}

}  // namespace

TEST(UiShowcase, ScreenAssembledFromAllComponentsWorksTogether) {
    QWidget window;
    window.setObjectName("showcase");
    window.setStyleSheet(
        "QWidget#showcase { background-color: #0d0d1a; }"
        "QWidget { color: #e8e8e8; }");
    window.resize(1400, 900);

    auto* outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* header = new HeaderBar(QStringLiteral("実技試験モード"), &window);
    outer->addWidget(header);

    auto* content = new QHBoxLayout();
    content->setContentsMargins(10, 10, 10, 10);
    content->setSpacing(10);
    auto* camera = new CameraWidget(&window);
    content->addWidget(camera, 4);
    auto* right = new QVBoxLayout();
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(10);
    auto* info = new ExamInfoPanel(&window);
    auto* metrics = new MetricsPanel(&window);
    auto* progress = new EvaluationProgress(3, &window);
    auto* actions = new ActionButtonPanel(&window);
    right->addWidget(info);
    right->addWidget(metrics);
    right->addWidget(progress);
    right->addWidget(actions);
    content->addLayout(right, 1);
    outer->addLayout(content, 1);
    auto* status = new StatusBar(&window);
    outer->addWidget(status);

    QPushButton* evaluate = actions->add_button("evaluate", QStringLiteral("評価する"));
    QPushButton* next =
        actions->add_button("next", QStringLiteral("次の項目へ"), QStringLiteral("secondary"));
    next->hide();
    QObject::connect(header, &HeaderBar::protractor_toggled, camera, &CameraWidget::set_protractor);

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    status->fps_timer()->stop();

    info->update_info(2, 5, QStringLiteral("A1234567"));
    metrics->set_target(20, 45);
    QTest::mouseClick(header->protractor_btn(), Qt::LeftButton);
    evaluate->setEnabled(false);
    progress->start();
    progress->timer()->stop();
    for (int i = 0; i < 20; ++i) {
        QMetaObject::invokeMethod(progress, "_tick", Qt::DirectConnection);
    }
    const DetectionResult result = full_result();
    for (int i = 0; i < 29; ++i) {
        camera->update_frame(scene(), result);
        metrics->update_metrics(result);
        status->update_status(result);
    }
    QMetaObject::invokeMethod(status, "_update_fps", Qt::DirectConnection);

    EXPECT_TRUE(camera->show_protractor());
    EXPECT_EQ(metrics->depth_value()->text(), "18 mm");
    EXPECT_EQ(metrics->depth_error_label()->text(), "誤差: -2 mm");
    EXPECT_EQ(metrics->angle_error_label()->text(), "誤差: +7°");
    EXPECT_EQ(status->fps_label()->text(), "FPS: 29");
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->label()->text(), "評価中... 2.0秒");
    // The picture takes four parts of the width, the read-outs one.
    EXPECT_GT(camera->width(), 3 * metrics->width());

    // Let the layouts follow the new texts, as the event loop does between ticks.
    QApplication::processEvents();
    const QPixmap shot = window.grab();
    ASSERT_FALSE(shot.isNull());
    if (const QByteArray path = qgetenv("ORVELIN_UI_SCREENSHOT"); !path.isEmpty()) {
        EXPECT_TRUE(shot.save(QString::fromLocal8Bit(path), "PNG"));
    }
}
