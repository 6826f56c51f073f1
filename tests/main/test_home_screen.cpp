/*
 * Drives a HomeScreen with scripted cameras in place of hardware and checks what it lists,
 * previews, signals and releases. A typical case attaches numbered cameras with the frames they
 * deliver, builds the screen from the fixture's factory, shows it and waits for the combo box to
 * fill. It then reads the widgets, the camera_changed signal and the counters the scripted cameras
 * keep: open handles, reads, settings and requested indices. A signal spy counts from its
 * creation, so its place before or after the first probe decides the expected count. The picture
 * comes later, from a timer, so checks on the pixmap wait in the event loop first.
 */
#include <gtest/gtest.h>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <opencv2/videoio.hpp>

#include "camera_utils/scripted_camera_factory.h"
#include "main/home_screen.h"

namespace {

// The camera probe runs on a worker thread; a busy machine may take seconds.
constexpr int PROBE_WAIT_MS = 5000;

class HomeScreenTest : public ::testing::Test {
  protected:
    // As a fixture member it outlives the HomeScreen that a test body builds from its factory, and
    // every test starts with no camera attached.
    ScriptedCameraFactory cameras;

    // Shows the screen and waits for the probe that follows the first show.
    static void show_and_probe(HomeScreen& home) {
        home.show();
        // A filled list marks the end of the probe even when no camera is found, because the
        // screen then adds a placeholder entry. Waiting this way keeps the event loop running.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return home.camera_combo()->count() > 0; }, PROBE_WAIT_MS));
    }

    // Reads the list as (text, camera index) pairs in row order. A row without data would read as
    // 0, the same as camera 0, so the text is compared along with it.
    static QList<QPair<QString, int>> entries(const QComboBox* combo) {
        QList<QPair<QString, int>> result;
        for (int row = 0; row < combo->count(); ++row) {
            result.append({combo->itemText(row), combo->itemData(row).toInt()});
        }
        return result;
    }
};

TEST_F(HomeScreenTest, ConstructionShowsTheLayoutAndProbesNothing) {
    HomeScreen home(cameras.factory());
    // Building the screen must not touch a camera: the probe belongs to the first show.
    EXPECT_TRUE(cameras.requested_indices().empty());
    EXPECT_EQ(home.preview_label()->text(), "カメラを検出中...");
    // The scaled picture sizes expected further down follow from this 400 x 225 label.
    EXPECT_EQ(home.preview_label()->size(), QSize(400, 225));
    EXPECT_EQ(home.camera_combo()->count(), 0);
    EXPECT_EQ(home.refresh_btn()->text(), "🔄 再検出");

    const QList<QPair<QPushButton*, const char*>> buttons = {{home.practice_btn(), "練習モード"},
                                                             {home.test_btn(), "テストモード"},
                                                             {home.exam_btn(), "実技試験モード"}};
    for (const auto& [button, text] : buttons) {
        EXPECT_EQ(button->text(), QString::fromUtf8(text));
        EXPECT_EQ(button->objectName(), "modeButton");
        EXPECT_EQ(button->minimumHeight(), 60);
    }
    EXPECT_EQ(home.config_btn()->text(), "試験設定ファイルを作成");
    EXPECT_EQ(home.config_btn()->objectName(), "secondaryButton");

    // These labels are searched for among the child widgets, so the check holds wherever the
    // layout puts them.
    QStringList texts;
    for (const QLabel* label : home.findChildren<QLabel*>()) texts << label->text();
    for (const char* expected : {"ORVELIN", "Acupuncture Trainer", "v1.0.0", "カメラを選択:"}) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    }
}

TEST_F(HomeScreenTest, ListsUsableCamerasAndPreviewsTheChosenOne) {
    auto camera_0 = cameras.attach(0, {ScriptedCameraFactory::solid_frame(640, 360)});
    cameras.attach(1, {});  // opens but never delivers a frame
    auto camera_2 = cameras.attach(2, {ScriptedCameraFactory::solid_frame(640, 360)});
    cameras.attach(10, {ScriptedCameraFactory::solid_frame()});  // beyond the probe
    HomeScreen home(cameras.factory());
    // Created before the show so that it also catches the signal for the camera chosen by the
    // probe itself.
    QSignalSpy changed(&home, &HomeScreen::camera_changed);

    show_and_probe(home);

    // Camera 1 opens but gives no frame, so it is left out. Row 1 therefore holds camera 2: row
    // number and camera index differ from here on.
    const QList<QPair<QString, int>> expected = {{"カメラ 0", 0}, {"カメラ 2", 2}};
    EXPECT_EQ(entries(home.camera_combo()), expected);
    EXPECT_EQ(home.available_cameras(), (std::vector<int>{0, 2}));
    for (int index : cameras.requested_indices()) EXPECT_LT(index, 10);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 0);
    // The one open handle is the preview's; one left behind by the probe would make it two.
    EXPECT_EQ(camera_0->open_handles, 1);
    // The whole call list is compared, so the width must be set before the height and nothing else
    // may be set.
    const std::vector<std::pair<int, double>> preview_size = {{cv::CAP_PROP_FRAME_WIDTH, 640.0},
                                                              {cv::CAP_PROP_FRAME_HEIGHT, 360.0}};
    EXPECT_EQ(camera_0->set_calls, preview_size);
    EXPECT_EQ(home.preview_timer()->interval(), 50);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !home.preview_label()->pixmap().isNull(); }, PROBE_WAIT_MS));
    EXPECT_EQ(home.preview_label()->pixmap().size(), QSize(400, 225));

    // Selecting a row switches the camera before the call returns, which is why no wait follows.
    home.camera_combo()->setCurrentIndex(1);

    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).toInt(), 2);
    EXPECT_EQ(camera_0->open_handles, 0);
    EXPECT_EQ(camera_2->open_handles, 1);
    EXPECT_TRUE(home.preview_timer()->isActive());
    EXPECT_EQ(home.get_selected_camera_index(), 2);
}

TEST_F(HomeScreenTest, NoCameraSaysSoAndReportsNothing) {
    HomeScreen home(cameras.factory());
    QSignalSpy changed(&home, &HomeScreen::camera_changed);

    show_and_probe(home);

    const QList<QPair<QString, int>> expected = {{"カメラなし", -1}};
    EXPECT_EQ(entries(home.camera_combo()), expected);
    EXPECT_EQ(home.preview_label()->text(), "カメラが見つかりません");
    EXPECT_EQ(changed.count(), 0);
    // The selected index reads 0 although the placeholder entry carries -1, so a 0 from this
    // getter does not prove that camera 0 exists.
    EXPECT_EQ(home.get_selected_camera_index(), 0);
    EXPECT_FALSE(home.preview_timer()->isActive());
    EXPECT_EQ(home.preview_camera(), nullptr);
}

TEST_F(HomeScreenTest, ACameraThatWillNotOpenIsStillReported) {
    cameras.attach(0, {ScriptedCameraFactory::solid_frame()});
    auto camera_2 = cameras.attach(2, {ScriptedCameraFactory::solid_frame()});
    HomeScreen home(cameras.factory());
    show_and_probe(home);
    // Created after the probe, so the signal for camera 0 is not counted.
    QSignalSpy changed(&home, &HomeScreen::camera_changed);
    // Switched off after the probe, so camera 2 is already listed and fails when it is chosen.
    camera_2->opens = false;

    home.camera_combo()->setCurrentIndex(1);

    EXPECT_EQ(home.preview_label()->text(), "カメラを開けません");
    EXPECT_FALSE(home.preview_timer()->isActive());
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 2);
    // The total over the cameras: camera 0 was released too, though its successor did not open.
    EXPECT_EQ(cameras.open_handles(), 0);
}

// The size of a delivered frame and the pixmap size expected for it on the label.
struct FrameShape {
    int width;
    int height;
    QSize shown;
    // GoogleTest finds this by argument lookup and names the case by its frame size, such as
    // 640x480.
    friend void PrintTo(const FrameShape& f, std::ostream* os) {
        *os << f.width << "x" << f.height;
    }
};

class PreviewScalingTest : public HomeScreenTest,
                           public ::testing::WithParamInterface<FrameShape> {};

TEST_P(PreviewScalingTest, FrameIsScaledToFitTheLabel) {
    const FrameShape& shape = GetParam();
    cameras.attach(0, {ScriptedCameraFactory::solid_frame(shape.width, shape.height)});
    HomeScreen home(cameras.factory());
    show_and_probe(home);

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !home.preview_label()->pixmap().isNull(); }, PROBE_WAIT_MS));
    EXPECT_EQ(home.preview_label()->pixmap().size(), shape.shown);
}

// The scale is the smaller of 400/width and 225/height. For 640 x 480 that is min(0.625, 0.469),
// giving 300 x 225; for 800 x 200 it is min(0.5, 1.125), giving 400 x 100.
INSTANTIATE_TEST_SUITE_P(HomeScreen, PreviewScalingTest,
                         ::testing::Values(FrameShape{640, 360, QSize(400, 225)},
                                           FrameShape{1280, 720, QSize(400, 225)},
                                           FrameShape{640, 480, QSize(300, 225)},
                                           FrameShape{800, 200, QSize(400, 100)}));

TEST_F(HomeScreenTest, PreviewShowsTheCameraPictureInItsOwnColours) {
    // A pure blue BGR frame must appear blue, not red.
    cv::Mat blue(36, 64, CV_8UC3, cv::Scalar(255, 0, 0));
    cameras.attach(0, {blue});
    HomeScreen home(cameras.factory());
    show_and_probe(home);

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !home.preview_label()->pixmap().isNull(); }, PROBE_WAIT_MS));
    const QImage shown = home.preview_label()->pixmap().toImage();
    // With red and blue swapped this pixel would be pure red, and both checks below would fail.
    const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
    EXPECT_GT(centre.blue(), 200);
    EXPECT_LT(centre.red(), 50);
}

TEST_F(HomeScreenTest, RedetectStopsThePreviewAndPreviewsTheFirstCameraFound) {
    auto camera_0 = cameras.attach(0, {ScriptedCameraFactory::solid_frame()});
    auto camera_3 = cameras.attach(3, {ScriptedCameraFactory::solid_frame()});
    HomeScreen home(cameras.factory());
    show_and_probe(home);
    QSignalSpy changed(&home, &HomeScreen::camera_changed);
    // Detached while its preview is running, so the re-detection has to close a handle that is
    // still open.
    cameras.detach(0);

    // The checks follow without a wait, so the click must return with the probe finished and the
    // list rebuilt.
    QTest::mouseClick(home.refresh_btn(), Qt::LeftButton);

    EXPECT_EQ(camera_0->open_handles, 0);
    const QList<QPair<QString, int>> expected = {{"カメラ 3", 3}};
    EXPECT_EQ(entries(home.camera_combo()), expected);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 3);
    EXPECT_EQ(camera_3->open_handles, 1);
}

TEST_F(HomeScreenTest, ShowingAgainWithCamerasKnownRestartsNothing) {
    auto camera_0 = cameras.attach(0, {ScriptedCameraFactory::solid_frame()});
    HomeScreen home(cameras.factory());
    show_and_probe(home);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !home.preview_label()->pixmap().isNull(); }, PROBE_WAIT_MS));

    home.hide();
    EXPECT_EQ(camera_0->open_handles, 0);
    EXPECT_FALSE(home.preview_timer()->isActive());
    // Taken after hiding, as the baseline that shows whether the second show asks for any camera.
    const auto probes = cameras.requested_indices().size();

    home.show();
    // Twice the first-probe delay, long enough for a probe scheduled by the show to have started.
    QTest::qWait(2 * HomeScreen::FIRST_PROBE_DELAY_MS);

    EXPECT_EQ(cameras.requested_indices().size(), probes);
    EXPECT_FALSE(home.preview_timer()->isActive());
    EXPECT_FALSE(home.preview_label()->pixmap().isNull());  // the last picture stays
}

TEST_F(HomeScreenTest, ShowingAgainWithoutCamerasProbesAgain) {
    HomeScreen home(cameras.factory());
    show_and_probe(home);
    home.hide();
    // Attached after the first probe came back empty, so another probe is needed to find it.
    auto camera_1 = cameras.attach(1, {ScriptedCameraFactory::solid_frame()});

    home.show();

    // The placeholder already fills the list, so a count above zero would prove nothing here; the
    // open handle shows that the new probe has ended in a preview.
    ASSERT_TRUE(QTest::qWaitFor([&] { return camera_1->open_handles == 1; }, PROBE_WAIT_MS));
    EXPECT_EQ(home.camera_combo()->currentText(), "カメラ 1");
}

TEST_F(HomeScreenTest, AFailedReadKeepsTheLastPicture) {
    auto camera_0 = cameras.attach(0, {ScriptedCameraFactory::solid_frame()});
    HomeScreen home(cameras.factory());
    show_and_probe(home);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !home.preview_label()->pixmap().isNull(); }, PROBE_WAIT_MS));
    // A pixmap's cache key changes when its content is replaced, even by identical pixels, so an
    // equal key later means the label was left alone.
    const qint64 picture = home.preview_label()->pixmap().cacheKey();
    camera_0->delivering = false;
    // Read after delivery was turned off, so the reads counted from here fail. Waiting for more
    // than reads + 1 means at least two of them: from 5, the count must reach 7.
    const int reads = camera_0->read_calls;

    ASSERT_TRUE(QTest::qWaitFor([&] { return camera_0->read_calls > reads + 1; }, PROBE_WAIT_MS));
    EXPECT_EQ(home.preview_label()->pixmap().cacheKey(), picture);
    EXPECT_TRUE(home.preview_timer()->isActive());
}

TEST_F(HomeScreenTest, FramesThePreviewCannotShowAreSkipped) {
    const cv::Mat blue(36, 64, CV_8UC3, cv::Scalar(255, 0, 0));
    const cv::Mat yuyv(36, 64, CV_8UC2, cv::Scalar(128, 128));
    // Full red in 16 bits: if it were shown, the colour checks at the end would fail.
    const cv::Mat deep(36, 64, CV_16UC3, cv::Scalar(0, 0, 65535));
    // Three frames to a round, so the eight reads awaited below cover two rounds and two frames
    // more.
    auto camera_0 = cameras.attach(0, {blue, yuyv, deep});
    HomeScreen home(cameras.factory());
    show_and_probe(home);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !home.preview_label()->pixmap().isNull(); }, PROBE_WAIT_MS));

    // Several rounds of the script: the raw frames neither end the program nor replace the
    // last picture that could be shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return camera_0->read_calls > 7; }, PROBE_WAIT_MS));
    EXPECT_TRUE(home.preview_timer()->isActive());
    const QImage shown = home.preview_label()->pixmap().toImage();
    const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
    EXPECT_GT(centre.blue(), 200);
    EXPECT_LT(centre.red(), 50);
}

TEST_F(HomeScreenTest, ModeButtonsAndRedetectDoNothingWhileAProbeRuns) {
    cameras.attach(0, {ScriptedCameraFactory::solid_frame()});
    HomeScreen home(cameras.factory());
    show_and_probe(home);
    QSignalSpy practice(home.practice_btn(), &QPushButton::clicked);
    QSignalSpy test(home.test_btn(), &QPushButton::clicked);
    QSignalSpy exam(home.exam_btn(), &QPushButton::clicked);
    QSignalSpy config(home.config_btn(), &QPushButton::clicked);
    QSignalSpy changed(&home, &HomeScreen::camera_changed);
    const auto probes = cameras.requested_indices().size();

    // Clicks that wait in the event queue when the probe starts arrive while it runs.
    const auto post_click = [](QPushButton* button) {
        const QPointF centre = QRectF(button->rect()).center();
        const QPointF global = button->mapToGlobal(centre);
        // The event queue takes ownership of a posted event and deletes it after delivery.
        QCoreApplication::postEvent(button,
                                    new QMouseEvent(QEvent::MouseButtonPress, centre, global,
                                                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        // On release the left button is the cause but is no longer held, hence NoButton for the
        // buttons still down.
        QCoreApplication::postEvent(button,
                                    new QMouseEvent(QEvent::MouseButtonRelease, centre, global,
                                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    };
    // Outside a probe such a click launches.
    post_click(home.practice_btn());
    // Proves that posted clicks do reach a button, so the zero counts below come from the probe
    // and not from badly built events.
    QCoreApplication::processEvents();
    ASSERT_EQ(practice.count(), 1);
    practice.clear();

    for (QPushButton* button :
         {home.practice_btn(), home.test_btn(), home.exam_btn(), home.refresh_btn()}) {
        post_click(button);
    }
    // Called directly with the four clicks still queued, so they are delivered while this probe
    // runs.
    home.refresh_cameras();

    EXPECT_EQ(practice.count() + test.count() + exam.count(), 0);
    EXPECT_EQ(changed.count(), 1);  // one probe only: the re-detect click was dropped
    // If the first round made n requests, one more makes 2n; a re-detect click that got through
    // would add a further round.
    EXPECT_EQ(cameras.requested_indices().size(), 2 * probes);

    // Once the probe has ended the buttons work again.
    QTest::mouseClick(home.practice_btn(), Qt::LeftButton);
    QTest::mouseClick(home.config_btn(), Qt::LeftButton);
    EXPECT_EQ(practice.count(), 1);
    EXPECT_EQ(config.count(), 1);
}

}  // namespace
