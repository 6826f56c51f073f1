/*
 * Checks how a command line becomes a LaunchOptions value, and how that value then yields a camera
 * factory. The two steps fail separately: parse() reports a bad command line through
 * options.error, while camera_factory() returns no value and fills in a message when the chosen
 * file cannot be played. The tests reach parse() through the fixture, and the files they name live
 * in its temporary folder, which is deleted with it.
 */
#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

#include <opencv2/videoio.hpp>

#include "main/launch_options.h"

namespace {

class LaunchOptionsTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;

    // Puts a program name at index 0, as in a process's own argument list, so that a test names
    // only its options: {"--demo"} is parsed as {"orvelin", "--demo"}.
    LaunchOptions parse(QStringList arguments) {
        arguments.prepend(QStringLiteral("orvelin"));
        return LaunchOptions::parse(arguments);
    }

    // A short recording that OpenCV can play back.
    QString write_video() {
        const QString path = dir.filePath(QStringLiteral("clip.avi"));
        cv::VideoWriter writer(path.toStdString(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                               30.0, cv::Size(64, 48));
        EXPECT_TRUE(writer.isOpened());
        // cv::Mat takes rows first and cv::Size width first, so 48, 64 here matches Size(64, 48)
        // above. The scalar sets only the first channel, which gives blue values of 0, 40, 80, 120
        // and 160. The writer is a local object, so the file is finished before a caller opens the
        // returned path.
        for (int i = 0; i < 5; ++i) writer.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(i * 40)));
        return path;
    }
};

TEST_F(LaunchOptionsTest, WithoutOptionsTheSystemCamerasAreUsed) {
    const LaunchOptions options = parse({});
    EXPECT_FALSE(options.error.has_value());
    EXPECT_EQ(options.source, LaunchOptions::Source::SYSTEM_CAMERAS);
    QString error;
    EXPECT_TRUE(options.camera_factory(&error).has_value());
}

TEST_F(LaunchOptionsTest, OptionsMeantForOthersAreIgnored) {
    // One unknown long option, one single-dash option with a value and one bare word.
    const LaunchOptions options = parse({"--reverse", "-qmljsdebugger=port:1234", "extra"});
    EXPECT_FALSE(options.error.has_value());
    EXPECT_EQ(options.source, LaunchOptions::Source::SYSTEM_CAMERAS);
    EXPECT_FALSE(options.help_requested);
}

TEST_F(LaunchOptionsTest, HelpListsOurOptions) {
    const LaunchOptions options = parse({"--help"});
    EXPECT_TRUE(options.help_requested);
    EXPECT_TRUE(options.help_text.contains("--video <FILE>"));
    EXPECT_TRUE(options.help_text.contains("--demo"));
}

TEST_F(LaunchOptionsTest, VideoFilePlaysAsCameraZero) {
    const QString video = write_video();
    // The unknown option comes first, to show that skipping it does not swallow the option or the
    // value after it.
    const LaunchOptions options = parse({"--unknown", "--video", video});
    ASSERT_FALSE(options.error.has_value()) << options.error->toStdString();
    EXPECT_EQ(options.source, LaunchOptions::Source::VIDEO_FILE);
    EXPECT_EQ(options.video_file, video);

    QString error;
    const std::optional<CameraFactory> factory = options.camera_factory(&error);
    ASSERT_TRUE(factory.has_value()) << error.toStdString();
    EXPECT_TRUE((*factory)(0)->is_opened());
    EXPECT_FALSE((*factory)(1)->is_opened());
}

struct BadLine {
    const char* name;
    friend void PrintTo(const BadLine& c, std::ostream* os) { *os << c.name; }
    QStringList arguments;
};

class BadCommandLineTest : public LaunchOptionsTest,
                           public ::testing::WithParamInterface<BadLine> {};

TEST_P(BadCommandLineTest, IsRefusedWithAReason) {
    QStringList arguments = GetParam().arguments;
    // The cases are built before any fixture exists, so they cannot know its folder.
    // "@dir/none.mp4" becomes a path in this test's own folder, where no such file was written.
    arguments.replaceInStrings(QStringLiteral("@dir"), dir.path());
    const LaunchOptions options = parse(arguments);
    ASSERT_TRUE(options.error.has_value());
    EXPECT_FALSE(options.error->isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    LaunchOptions, BadCommandLineTest,
    ::testing::Values(BadLine{"VideoWithoutFile", {"--video"}},
                      BadLine{"VideoFileMissing", {"--video", "@dir/none.mp4"}},
                      BadLine{"VideoIsAFolder", {"--video", "@dir"}},
                      BadLine{"VideoAndDemo", {"--demo", "--video", "@dir/none.mp4"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LaunchOptionsTest, AFileThatIsNoVideoIsRefusedBeforeStart) {
    const QString path = dir.filePath(QStringLiteral("notes.mp4"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a video");
    file.close();

    const LaunchOptions options = parse({"--video", path});
    // The file exists, so the command line itself is accepted. Its content counts only when the
    // factory is asked for.
    ASSERT_FALSE(options.error.has_value());
    QString error;
    EXPECT_FALSE(options.camera_factory(&error).has_value());
    EXPECT_TRUE(error.contains(path));
}

TEST_F(LaunchOptionsTest, DemoChoosesTheSimulatedCamera) {
    const LaunchOptions options = parse({"--demo"});
    EXPECT_FALSE(options.error.has_value());
    EXPECT_EQ(options.source, LaunchOptions::Source::DEMO);
    const auto factory = options.camera_factory(nullptr);
    ASSERT_TRUE(factory.has_value());
    EXPECT_TRUE((*factory)(0)->is_opened());
    EXPECT_FALSE((*factory)(1)->is_opened());
}

}  // namespace
