/*
 * Drives a MainWindow through launches, camera failures, the way back home and closing, with
 * scripted cameras in place of devices and, in most tests, fake screens in place of the real
 * modes. The fake modes count their calls in the fixture, and their screens write to a shared log
 * that outlives them, so a test can still read it after a screen is deleted. Tests that need the
 * preview attach their cameras first, then show the window, wait for the probe and only then press
 * buttons. Modal dialogs block their caller, so a ModalDriver gets its answers before the step
 * that opens one.
 */
#include <memory>
#include <optional>

#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <opencv2/videoio.hpp>

#include "camera_utils/scripted_camera_factory.h"
#include "main/fake_mode_screen.h"
#include "main/home_screen.h"
#include "main/main_window.h"
#include "main/practice_mode_setup_dialog.h"
#include "modes/practice_mode_widget.h"
#include "support/modal_driver.h"

namespace {

// An upper limit in milliseconds: qWaitFor returns as soon as its condition holds, so the full
// time is spent only when a test is about to fail.
constexpr int WAIT_MS = 5000;

ModeSettings settings_with_length(double length) {
    ModeSettings settings;
    settings.needle_length = length;
    return settings;
}

// Holds everything a window under test refers to. Each test keeps its window in a local variable,
// so the window is destroyed before the cameras, folders and log it was given.
class MainWindowTest : public ::testing::Test {
  protected:
    ScriptedCameraFactory cameras;
    QTemporaryDir program_dir;  // holds no style.qss unless a test writes one
    QTemporaryDir config_dir;   // stands for the user's configuration folder, empty
    std::shared_ptr<FakeModeLog> log = std::make_shared<FakeModeLog>();
    int setup_runs = 0;
    QWidget* setup_parent = nullptr;
    // The answer of each fake setup. LaunchTest looks for this same 50 in the window and in the
    // log, which shows that the settings travel unchanged from the setup to the screen.
    std::optional<ModeSettings> setup_answer = settings_with_length(50);
    int editor_opens = 0;
    QWidget* editor_parent = nullptr;

    // Builds a registry whose functions record into the fixture instead of opening dialogs. They
    // capture `this`, so the registry, and the window that takes it, must not outlive the fixture.
    ModeRegistry fake_modes() {
        ModeRegistry modes;
        const auto row = [this](const QString& tag) {
            ModeRegistry::Launch launch;
            launch.run_setup = [this](QWidget* parent) {
                ++setup_runs;
                setup_parent = parent;
                return setup_answer;
            };
            // The tag is captured by value because row() has long returned when the window asks
            // for a screen. It is what tells the three otherwise equal modes apart.
            launch.make_screen = [this, tag](Camera* camera,
                                             const ModeSettings& settings) -> ModeScreen* {
                // Handed over as a bare pointer. The fixture never deletes it and learns of its
                // end through the log.
                return new FakeModeScreen(log, camera, settings, tag);
            };
            return launch;
        };
        modes.practice = row(QStringLiteral("practice"));
        modes.test = row(QStringLiteral("test"));
        modes.exam = row(QStringLiteral("exam"));
        modes.open_config_editor = [this](QWidget* parent) {
            ++editor_opens;
            editor_parent = parent;
        };
        return modes;
    }

    // Both paths lead into the fixture's temporary folders, so a style sheet or calibration kept
    // on the machine cannot change a result. The window is returned hidden; a test that needs the
    // probe calls show_and_probe() next.
    std::unique_ptr<MainWindow> make_window(ModeRegistry modes) {
        return std::make_unique<MainWindow>(cameras.factory(), std::move(modes), program_dir.path(),
                                            config_dir.path());
    }

    // Shows the window and waits for the home screen's first camera probe.
    static void show_and_probe(MainWindow& window) {
        window.show();
        // The wait keeps the event loop running, which the probe needs in order to fill the combo
        // box. At least one camera should be attached beforehand. A failed ASSERT leaves only this
        // helper, not the test that called it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window.home_screen()->camera_combo()->count() > 0; }, WAIT_MS));
    }

    // Gives null both when no mode is running and when the running screen is not a fake one, so a
    // single null check in a test covers both.
    static FakeModeScreen* fake_screen(const MainWindow& window) {
        return dynamic_cast<FakeModeScreen*>(window.current_mode_widget());
    }
};

TEST_F(MainWindowTest, StartsOnTheHomeScreenWithoutCameraAndCannotShrink) {
    auto window = make_window(fake_modes());
    EXPECT_EQ(window->windowTitle(), "ORVELIN");
    EXPECT_EQ(window->minimumSize(), QSize(1400, 900));
    window->show();
    // Below the minimum in both directions: Qt raises the request to 1400 by 900. The checks also
    // accept a larger window, since the window system may have its own say.
    window->resize(800, 600);
    EXPECT_GE(window->width(), 1400);
    EXPECT_GE(window->height(), 900);

    EXPECT_EQ(window->stack()->count(), 1);
    EXPECT_EQ(window->stack()->currentWidget(), window->home_screen());
    EXPECT_EQ(window->current_mode_widget(), nullptr);
    EXPECT_EQ(window->camera(), nullptr);
    EXPECT_EQ(window->camera_index(), 0);
    EXPECT_FALSE(window->mode_settings().has_value());
    EXPECT_EQ(window->centralWidget()->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
}

struct StyleCase {
    const char* name;
    friend void PrintTo(const StyleCase& c, std::ostream* os) { *os << c.name; }
    std::optional<QByteArray> file;  // nothing: no style.qss at all
    // A folder under the file's name is a path that exists but cannot be opened as a file. Unlike
    // withdrawn read permission, this works for every user, root included.
    bool as_directory;
    bool built_in_expected;
};

class StyleFileTest : public MainWindowTest, public ::testing::WithParamInterface<StyleCase> {};

TEST_P(StyleFileTest, FileReplacesTheBuiltInSheetOnlyWhenItIsUsableText) {
    const StyleCase& style = GetParam();
    const QString path = program_dir.filePath(MainWindow::STYLE_FILE_NAME);
    if (style.as_directory) {
        ASSERT_TRUE(QDir(program_dir.path()).mkdir(MainWindow::STYLE_FILE_NAME));
    } else if (style.file) {
        // Leaving this block destroys the QFile, which flushes and closes it, so the bytes are on
        // disk before the window below is built. An empty QByteArray still counts as a present
        // file and produces one of zero bytes; only nullopt produces none.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*style.file);
    }

    auto window = make_window(fake_modes());
    if (style.built_in_expected) {
        EXPECT_EQ(window->styleSheet(), MainWindow::BUILT_IN_STYLE_SHEET);
    } else {
        EXPECT_EQ(window->styleSheet(), QString::fromUtf8(*style.file));
    }
}

// An empty file is still usable text and yields an empty sheet, while a missing one brings in the
// built-in sheet. The bytes 0xff and 0xfe never occur in UTF-8, so that file is turned down as a
// whole instead of being used with replacement characters.
INSTANTIATE_TEST_SUITE_P(
    MainWindow, StyleFileTest,
    ::testing::Values(
        StyleCase{"NoFile", std::nullopt, false, true},
        // Lacks the modeButton rules: they must not come back from the built-in sheet.
        StyleCase{"FileWithoutModeButton",
                  QByteArray("/* 淡色 */\nQWidget { background-color: #ffffff; }\n"), false, false},
        StyleCase{"EmptyFile", QByteArray(), false, false},
        StyleCase{"InvalidUtf8", QByteArray("QWidget { color: #\xff\xfe; }"), false, true},
        StyleCase{"Unreadable", std::nullopt, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, BuiltInSheetCarriesTheDarkThemeAndTheButtonRules) {
    auto window = make_window(fake_modes());
    const QString sheet = window->styleSheet();
    // Looks for fragments rather than comparing the whole sheet, so rules not named here can
    // change without touching this test.
    for (const char* expected :
         {"QMainWindow, QWidget", "#0d0d1a", "#e8e8e8", "QPushButton#modeButton:hover", "#0f3460",
          "#16537e", "QPushButton#secondaryButton:hover", "#5a5a8a"}) {
        EXPECT_TRUE(sheet.contains(QString::fromUtf8(expected))) << expected;
    }
    // The sheet's #modeButton and #secondaryButton selectors match on object names. A renamed
    // button would silently lose its rules although the sheet itself is intact.
    EXPECT_EQ(window->home_screen()->practice_btn()->objectName(), "modeButton");
    EXPECT_EQ(window->home_screen()->config_btn()->objectName(), "secondaryButton");
}

struct CancelCase {
    const char* name;
    friend void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }
    // A getter rather than a button, because the cases are built before any HomeScreen exists. The
    // test applies it to its own screen with (home->*button)().
    QPushButton* (HomeScreen::*button)() const;
    const char* dialog_title;
};

class CancelledSetupTest : public MainWindowTest,
                           public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelledSetupTest, ChangesNothing) {
    const CancelCase& test_case = GetParam();
    cameras.attach(0, {ScriptedCameraFactory::solid_frame()});
    // The default registry opens the program's real dialogs, so their titles and cancel buttons
    // are tested along with the window.
    auto window = make_window(ModeRegistry::defaults());
    show_and_probe(*window);
    HomeScreen* home = window->home_screen();
    ASSERT_TRUE(home->preview_timer()->isActive());
    // The number of camera requests made so far. If it is the same after the dialog, cancelling
    // neither opened nor probed a camera.
    const auto requested_before = cameras.requested_indices().size();

    ModalDriver driver;
    // Queued before the click, because mouseClick() does not return until the dialog it opens is
    // closed.
    driver.then_click(QStringLiteral("キャンセル"));
    QTest::mouseClick((home->*test_case.button)(), Qt::LeftButton);

    // Proves that a dialog did appear and was answered. Without this, the checks below would also
    // pass for a button that does nothing.
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(driver.titles(), QStringList{QString::fromUtf8(test_case.dialog_title)});
    EXPECT_EQ(window->stack()->currentWidget(), home);
    EXPECT_TRUE(home->preview_timer()->isActive());
    EXPECT_EQ(cameras.requested_indices().size(), requested_before);
    EXPECT_EQ(window->camera(), nullptr);
    EXPECT_FALSE(window->mode_settings().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    MainWindow, CancelledSetupTest,
    ::testing::Values(CancelCase{"Practice", &HomeScreen::practice_btn, "練習モード設定"},
                      CancelCase{"Test", &HomeScreen::test_btn, "テストモード設定"},
                      CancelCase{"Exam", &HomeScreen::exam_btn, "実技試験モード設定"},
                      CancelCase{"ConfigEditor", &HomeScreen::config_btn, "試験設定ファイル作成"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LaunchCase {
    const char* name;
    friend void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }
    QPushButton* (HomeScreen::*button)() const;
    const char* tag;
};

class LaunchTest : public MainWindowTest, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(LaunchTest, EachButtonRunsItsOwnModeOnTheChosenCamera) {
    const LaunchCase& test_case = GetParam();
    cameras.attach(0, {ScriptedCameraFactory::solid_frame()});
    auto camera_2 = cameras.attach(2, {ScriptedCameraFactory::solid_frame()});
    auto window = make_window(fake_modes());
    show_and_probe(*window);
    HomeScreen* home = window->home_screen();
    // Cameras 0 and 2 fill rows 0 and 1, so row 1 means device 2. Leaving out device 1 makes a
    // mix-up of row and device index show.
    home->camera_combo()->setCurrentIndex(1);
    ASSERT_EQ(window->camera_index(), 2);
    // Forgets the properties set on this camera so far, so that the comparison further down sees
    // only the requests of the launch.
    camera_2->set_calls.clear();
    // The chosen camera's calibrations go to the screen, a broken one left
    // out; another camera's stay where they are.
    const QDir calibrations(QDir(config_dir.path()).filePath("calibration"));
    ASSERT_TRUE(calibrations.mkpath("."));
    // Writes one calibration file with the optical centre in the middle of the image, for 1280x720
    // at (640, 360). The focal length serves as a mark: 900, 450 and 1000 tell afterwards which
    // file was read.
    auto keep = [&](const char* name, cv::Size size, double focal) {
        LensCalibration c;
        c.image_size = size;
        c.camera_matrix = {focal, 0, size.width / 2.0, 0, focal, size.height / 2.0, 0, 0, 1};
        ASSERT_TRUE(save_lens_calibration(calibrations.filePath(name).toStdString(), c, nullptr));
    };
    keep("camera-2-1280x720.yml", {1280, 720}, 900);
    keep("camera-2-640x480.yml", {640, 480}, 450);
    keep("camera-0-1280x720.yml", {1280, 720}, 1000);
    // Named like a valid file of camera 2, so it is picked by its name and can be left out only
    // because of its content.
    QFile broken(calibrations.filePath("camera-2-800x600.yml"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a calibration");
    broken.close();

    QTest::mouseClick((home->*test_case.button)(), Qt::LeftButton);

    EXPECT_EQ(setup_runs, 1);
    EXPECT_EQ(setup_parent, window.get());
    FakeModeScreen* screen = fake_screen(*window);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->tag(), test_case.tag);
    EXPECT_EQ(window->stack()->currentWidget(), screen);
    EXPECT_FALSE(home->isVisible());
    EXPECT_EQ(log->starts, 1);
    // The preview's handle went before the mode's opened: one camera is open.
    EXPECT_TRUE(log->camera_open_at_start);
    EXPECT_EQ(cameras.open_handles(), 1);
    EXPECT_EQ(home->preview_camera(), nullptr);
    EXPECT_EQ(log->camera, window->camera());
    ASSERT_TRUE(log->settings.has_value());
    EXPECT_EQ(log->settings->needle_length, 50.0);
    ASSERT_TRUE(window->mode_settings().has_value());
    EXPECT_EQ(window->mode_settings()->needle_length, 50.0);
    // Vector equality covers order and number too: width, height, then a buffer of one frame, and
    // no other property.
    const std::vector<std::pair<int, double>> requests = {{cv::CAP_PROP_FRAME_WIDTH, 1280.0},
                                                          {cv::CAP_PROP_FRAME_HEIGHT, 720.0},
                                                          {cv::CAP_PROP_BUFFERSIZE, 1.0}};
    EXPECT_EQ(camera_2->set_calls, requests);
    ASSERT_TRUE(log->calibrations.has_value());
    // Three files carry camera 2's name and one of them is broken, which leaves two. Camera 0 has
    // a file for 1280x720 as well, so the 900 below, not 1000, shows that the right camera's was
    // taken.
    ASSERT_EQ(log->calibrations->size(), 2u);
    const LensCalibration* wide = calibration_for(*log->calibrations, {1280, 720});
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->camera_matrix(0, 0), 900);
    EXPECT_NE(calibration_for(*log->calibrations, {640, 480}), nullptr);
}

INSTANTIATE_TEST_SUITE_P(MainWindow, LaunchTest,
                         ::testing::Values(LaunchCase{"Practice", &HomeScreen::practice_btn,
                                                      "practice"},
                                           LaunchCase{"Test", &HomeScreen::test_btn, "test"},
                                           LaunchCase{"Exam", &HomeScreen::exam_btn, "exam"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, ConfigButtonOpensTheEditorOverTheRunningPreview) {
    cameras.attach(0, {ScriptedCameraFactory::solid_frame()});
    auto window = make_window(fake_modes());
    show_and_probe(*window);

    QTest::mouseClick(window->home_screen()->config_btn(), Qt::LeftButton);

    EXPECT_EQ(editor_opens, 1);
    EXPECT_EQ(editor_parent, window.get());
    // The editor is not a mode: it runs no setup and adds no page, and since it needs no camera
    // the preview keeps its own.
    EXPECT_EQ(setup_runs, 0);
    EXPECT_EQ(window->stack()->currentWidget(), window->home_screen());
    EXPECT_TRUE(window->home_screen()->preview_timer()->isActive());
}

TEST_F(MainWindowTest, CameraErrorOffersRetryUntilTheCameraOpens) {
    auto camera_0 = cameras.attach(0, {ScriptedCameraFactory::solid_frame()});
    auto window = make_window(fake_modes());
    show_and_probe(*window);
    camera_0->opens = false;  // unplugged after the probe

    // No real count can be -1, so this value would survive only if the first step never ran.
    int open_handles_during_box = -1;
    QString text;
    QString informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    ModalDriver driver;
    // Three steps for three boxes. The first two retries meet a camera that still does not open,
    // so the box returns each time; the third step lets the camera open before it presses retry,
    // and no fourth box follows.
    driver
        .then([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            text = box->text();
            informative = box->informativeText();
            icon = box->icon();
            open_handles_during_box = cameras.open_handles();
            ModalDriver::click_button(modal, QStringLiteral("再試行"));
        })
        .then_click(QStringLiteral("再試行"))
        .then([&](QWidget* modal) {
            camera_0->opens = true;  // plugged in again
            ModalDriver::click_button(modal, QStringLiteral("再試行"));
        });
    // Returns only after all three boxes have been answered, so everything the steps recorded can
    // be read below.
    window->start_practice_mode();

    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(driver.titles(), QStringList(3, QStringLiteral("カメラエラー")));
    EXPECT_EQ(text, "カメラに接続できませんでした");
    EXPECT_EQ(informative, "カメラが接続されているか確認してください");
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(open_handles_during_box, 0);  // the preview was released first

    // The retry opened the camera, yet the user is still at home, with the
    // preview stopped and nothing launched.
    EXPECT_EQ(window->stack()->currentWidget(), window->home_screen());
    EXPECT_EQ(log->built, 0);
    EXPECT_FALSE(window->mode_settings().has_value());
    ASSERT_NE(window->camera(), nullptr);
    EXPECT_TRUE(window->camera()->is_opened());
    EXPECT_FALSE(window->home_screen()->preview_timer()->isActive());
    EXPECT_EQ(window->home_screen()->preview_camera(), nullptr);

    // The next press runs the whole launch again, setup included, on one handle.
    window->start_practice_mode();
    // One setup for each press. The three retries in between repeated only the opening of the
    // camera, otherwise the count would be higher.
    EXPECT_EQ(setup_runs, 2);
    EXPECT_NE(fake_screen(*window), nullptr);
    EXPECT_EQ(cameras.open_handles(), 1);
}

struct QuitCase {
    const char* name;
    friend void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }
    // What the user does with the error box. Each case ends it in a way other than retry.
    ModalDriver::Action answer;
};

class CameraErrorQuitTest : public MainWindowTest,
                            public ::testing::WithParamInterface<QuitCase> {};

TEST_P(CameraErrorQuitTest, AnythingButRetryQuitsTheApplication) {
    // No camera is attached at all. The window stays hidden so that no probe
    // runs, and closing the last window must not be what ends the loop.
    auto window = make_window(fake_modes());
    // An application-wide setting, so it has to be put back below for the tests that run later in
    // the same process.
    QApplication::setQuitOnLastWindowClosed(false);

    ModalDriver driver;
    driver.then(GetParam().answer);
    // Starts the launch from inside the event loop. A quit requested before exec() is running has
    // no effect, so a direct call here would leave the loop waiting for the watchdog.
    QTimer::singleShot(0, window.get(), [&] { window->start_practice_mode(); });
    // Fails the test rather than hanging it if the application did not quit.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // 99 differs from the 0 of a normal quit, so the exit code tells which of the two ended the
    // loop. The limit is 2 * 5000 ms, that is ten seconds.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QApplication::exit(99); });
    watchdog.start(WAIT_MS * 2);
    const int exit_code = QApplication::exec();
    watchdog.stop();
    QApplication::setQuitOnLastWindowClosed(true);

    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(driver.titles(), QStringList{QStringLiteral("カメラエラー")});
    // Exactly one request, for the default index 0: the window did not try again before it quit.
    EXPECT_EQ(cameras.requested_indices(), std::vector<int>{0});
    EXPECT_EQ(log->built, 0);
    EXPECT_FALSE(window->mode_settings().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    MainWindow, CameraErrorQuitTest,
    ::testing::Values(
        QuitCase{"QuitButton",
                 [](QWidget* modal) { ModalDriver::click_button(modal, QStringLiteral("終了")); }},
        QuitCase{"Escape", [](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); }},
        QuitCase{"CloseBox", [](QWidget* modal) { modal->close(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, ReturningHomeReleasesTheCameraAndPreviewsTheFirstCameraAgain) {
    auto camera_0 = cameras.attach(0, {ScriptedCameraFactory::solid_frame()});
    auto camera_2 = cameras.attach(2, {ScriptedCameraFactory::solid_frame()});
    auto window = make_window(fake_modes());
    show_and_probe(*window);
    HomeScreen* home = window->home_screen();
    home->camera_combo()->setCurrentIndex(1);
    window->start_test_mode();
    // A QPointer turns null when its object is deleted, which lets the test tell a screen that is
    // still alive from one already gone.
    QPointer<FakeModeScreen> screen = fake_screen(*window);
    ASSERT_FALSE(screen.isNull());
    // The probe and the preview have released this camera before, so only the difference from here
    // on says anything about the way back home.
    const int releases_before = camera_2->release_calls;

    screen->leave();

    // Still alive right after: the signal came from the screen itself.
    EXPECT_FALSE(screen.isNull());
    EXPECT_EQ(log->stops, 1);
    EXPECT_EQ(window->current_mode_widget(), nullptr);
    EXPECT_EQ(window->camera(), nullptr);
    // Released, not merely dropped: once for the mode, once by the probe that follows.
    EXPECT_EQ(camera_2->release_calls, releases_before + 2);
    EXPECT_EQ(camera_2->open_handles, 0);
    EXPECT_FALSE(window->mode_settings().has_value());
    EXPECT_EQ(window->stack()->currentWidget(), home);
    EXPECT_EQ(window->stack()->count(), 1);

    QComboBox* combo = home->camera_combo();
    ASSERT_EQ(combo->count(), 2);
    // Camera 2, in row 1, was chosen before the launch. Coming home starts over with the first
    // row, and the window's index follows it back to 0.
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(combo->currentText(), "カメラ 0");
    EXPECT_EQ(window->camera_index(), 0);
    EXPECT_TRUE(home->preview_timer()->isActive());
    EXPECT_EQ(camera_0->open_handles, 1);

    // deleteLater() takes effect only when its event is delivered, and no event loop runs here, so
    // the test delivers the deferred deletions by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(screen.isNull());
    EXPECT_EQ(log->destroyed, 1);
}

TEST_F(MainWindowTest, ClosingStopsTheModeAndReleasesEveryCamera) {
    cameras.attach(0, {ScriptedCameraFactory::solid_frame()});
    auto window = make_window(fake_modes());
    show_and_probe(*window);
    window->start_practice_mode();
    ASSERT_EQ(cameras.open_handles(), 1);

    // close() returns true only when the window accepted the close event. The mode must be stopped
    // and its camera released by the time it returns, since the checks follow without running the
    // event loop.
    EXPECT_TRUE(window->close());

    EXPECT_EQ(log->stops, 1);
    EXPECT_EQ(window->camera(), nullptr);
    EXPECT_EQ(cameras.open_handles(), 0);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, ClosingOnTheHomeScreenReleasesThePreview) {
    cameras.attach(0, {ScriptedCameraFactory::solid_frame()});
    auto window = make_window(fake_modes());
    show_and_probe(*window);
    ASSERT_EQ(cameras.open_handles(), 1);

    // No mode is running here, so the one open handle is the preview's and has to be given up by
    // the home screen's side.
    EXPECT_TRUE(window->close());
    EXPECT_EQ(cameras.open_handles(), 0);
}

TEST_F(MainWindowTest, AScreenHoldingUnsavedWorkKeepsTheWindowOpen) {
    cameras.attach(0, {ScriptedCameraFactory::solid_frame()});
    auto window = make_window(fake_modes());
    show_and_probe(*window);
    window->start_exam_mode();
    // The fake screen shares this log, so changing the flag after the launch still decides how it
    // answers when the window asks to close.
    log->agree_to_close = false;

    // A refusal has to come before any clean-up: the mode is not stopped and its camera stays
    // open, so the user can carry on.
    EXPECT_FALSE(window->close());

    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(log->stops, 0);
    ASSERT_NE(window->camera(), nullptr);
    EXPECT_TRUE(window->camera()->is_opened());
}

TEST_F(MainWindowTest, DefaultPracticeRowRunsTheRealDialogAndScreen) {
    cameras.attach(0, {ScriptedCameraFactory::solid_frame()});
    auto window = make_window(ModeRegistry::defaults());
    show_and_probe(*window);

    ModalDriver driver;
    driver.then([](QWidget* modal) {
        auto* dialog = qobject_cast<PracticeModeSetupDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // Row 3 of the needle list is the length 60.0 expected below. It differs from the
        // fixture's 50, so the value can only have come through the real dialog.
        dialog->needle_combo()->setCurrentIndex(3);
        ModalDriver::click_button(modal, QStringLiteral("開始"));
    });
    QTest::mouseClick(window->home_screen()->practice_btn(), Qt::LeftButton);

    ModeScreen* screen = window->current_mode_widget();
    ASSERT_NE(screen, nullptr);
    EXPECT_NE(qobject_cast<PracticeModeWidget*>(screen), nullptr);
    EXPECT_EQ(window->stack()->currentWidget(), screen);
    ASSERT_TRUE(window->mode_settings().has_value());
    EXPECT_EQ(window->mode_settings()->needle_length, 60.0);

    // Emitted from the test in place of the screen's own way out. The window reacts before the
    // emit returns, which is why the home screen can be checked at once.
    emit screen->exit_requested();
    EXPECT_EQ(window->stack()->currentWidget(), window->home_screen());
    EXPECT_EQ(window->camera(), nullptr);
}

}  // namespace
