#include "ui_components/camera_widget.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <opencv2/core.hpp>

#include "support/sample_results.h"

namespace {

DetectionResult needle_at(int x, int y) {
    DetectionResult result = no_needle();
    result.needle_detected = true;
    result.insert = cv::Point(x, y);
    return result;
}

cv::Mat black_frame() { return cv::Mat(720, 1280, CV_8UC3, cv::Scalar::all(0)); }

// A view whose label is 960 x 600 when the first frame arrives.
class CameraWidgetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        view.resize(960, 600);
        view.layout()->activate();
        ASSERT_EQ(view.image_label()->size(), QSize(960, 600));
    }

    QImage shown() const { return view.image_label()->pixmap().toImage(); }

    CameraWidget view;
};

}  // namespace

TEST_F(CameraWidgetTest, ProtractorOfTheWorkedExampleIsDrawnAtDisplayScale) {
    view.set_protractor(true);
    const cv::Mat frame = black_frame();
    const cv::Mat before = frame.clone();
    view.update_frame(frame, needle_at(640, 400));

    EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0.0) << "the given frame must stay as it is";
    const QImage image = shown();
    ASSERT_EQ(image.size(), QSize(960, 540));

    // On the vertical guide, between the centre (480, 300) and its top (480, 210).
    const QColor vertical = image.pixelColor(480, 250);
    EXPECT_GT(vertical.red(), 200);
    EXPECT_GT(vertical.blue(), 200);
    // Halfway along the right 30 degree guide, (480, 300) -> (557, 255).
    const QColor right30 = image.pixelColor(518, 277);
    EXPECT_GT(right30.red(), 200);
    EXPECT_LT(right30.green(), 150);
    // Inside the half-disc, away from every guide: translucent grey on black.
    const QColor disc = image.pixelColor(520, 292);
    EXPECT_GT(disc.red(), 8);
    EXPECT_LT(disc.red(), 30);
    EXPECT_EQ(disc.red(), disc.blue());
    // Below the centre and beyond the radius the picture is untouched.
    EXPECT_EQ(image.pixelColor(480, 320), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(480, 200 - 20), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(600, 299), QColor(Qt::black));
}

TEST_F(CameraWidgetTest, ConvertsBlueGreenRedFramesForDisplay) {
    const cv::Mat blue(720, 1280, CV_8UC3, cv::Scalar(255, 0, 0));
    view.update_frame(blue);
    EXPECT_EQ(shown().pixelColor(100, 100), QColor(0, 0, 255));
    EXPECT_EQ(view.frame_size(), cv::Size(1280, 720));
}

TEST_F(CameraWidgetTest, InsertionPointSurvivesResultsWithoutOne) {
    view.update_frame(black_frame(), needle_at(640, 400));
    view.update_frame(black_frame(), no_needle());
    EXPECT_EQ(view.insert_point(), cv::Point(640, 400));
    view.update_frame(black_frame());  // a paused screen hands no result
    EXPECT_EQ(view.insert_point(), cv::Point(640, 400));

    // With the protractor switched on while paused, it appears at that point.
    view.set_protractor(true);
    view.update_frame(black_frame());
    EXPECT_GT(shown().pixelColor(480, 250).red(), 200);

    view.update_frame(black_frame(), needle_at(0, 0));
    EXPECT_EQ(view.insert_point(), cv::Point(0, 0));
}

TEST_F(CameraWidgetTest, ProtractorWithoutAnyNeedleShowsThePlainImage) {
    view.set_protractor(true);
    view.update_frame(black_frame(), no_needle());
    EXPECT_FALSE(view.insert_point().has_value());
    const QImage image = shown();
    EXPECT_EQ(image.pixelColor(480, 250), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(480, 300), QColor(Qt::black));
}

TEST_F(CameraWidgetTest, SwitchShowsAtTheNextFrameOnly) {
    view.update_frame(black_frame(), needle_at(640, 400));
    EXPECT_TRUE(view.toggle_protractor());
    EXPECT_EQ(shown().pixelColor(480, 250), QColor(Qt::black));
    view.update_frame(black_frame());
    EXPECT_GT(shown().pixelColor(480, 250).red(), 200);

    EXPECT_FALSE(view.toggle_protractor());
    view.update_frame(black_frame());
    EXPECT_EQ(shown().pixelColor(480, 250), QColor(Qt::black));
}

TEST_F(CameraWidgetTest, AbsentFrameChangesNothing) {
    const cv::Mat grey(720, 1280, CV_8UC3, cv::Scalar::all(90));
    view.update_frame(grey, needle_at(10, 20));
    view.update_frame(cv::Mat(), needle_at(500, 500));
    // Only 8-bit three-channel frames can be shown; anything else is absent too.
    view.update_frame(cv::Mat(720, 1280, CV_8UC1, cv::Scalar(255)), needle_at(500, 500));
    EXPECT_EQ(view.insert_point(), cv::Point(10, 20));
    EXPECT_EQ(shown().pixelColor(100, 100), QColor(90, 90, 90));
}

TEST_F(CameraWidgetTest, DisplaySizeIsFixedByTheFirstFrame) {
    view.update_frame(black_frame());
    view.resize(1400, 900);
    view.layout()->activate();
    ASSERT_EQ(view.image_label()->size(), QSize(1400, 900));

    view.update_frame(black_frame());
    EXPECT_EQ(view.display_size(), QSize(960, 600));
    EXPECT_EQ(view.image_label()->pixmap().size(), QSize(960, 540));
}

TEST_F(CameraWidgetTest, ShownPictureOwnsItsPixelsEvenAtTheFramesOwnSize) {
    // A frame exactly the display size needs no scaling; the caller still
    // reuses its buffer for the next capture.
    cv::Mat frame(600, 960, CV_8UC3, cv::Scalar(0, 255, 0));
    view.update_frame(frame);
    frame.setTo(cv::Scalar(255, 0, 0));
    EXPECT_EQ(shown().pixelColor(100, 100), QColor(0, 255, 0));
}
