/*
 * Checks playback of a video file through the Camera interface against a clock that the test moves
 * by hand, so nothing sleeps. The fixture records a short clip in which each frame has its own
 * grey, and frame_at sets the time, reads a picture and turns its grey back into a frame index.
 * The tests compare that index with the one due. The cameras' clock reads the fixture's `now`, so
 * a camera must not outlive the fixture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <opencv2/videoio.hpp>

#include "camera_utils/video_file_camera.h"

namespace {

constexpr int FRAME_COUNT = 5;
constexpr double FPS = 30.0;

// Gives 20, 70, 120, 170 and 220: steps of 50 keep the tolerance of 10 in frame_at unambiguous
// after lossy MJPG coding.
int gray_for(int frame_index) { return 20 + 50 * frame_index; }

// A short recording whose frames are told apart by their grey level.
class VideoFileCameraTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the directory's name over the X's, so this must be a writable array and
        // is read only afterwards.
        char pattern[] = "/tmp/orvelin_video_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = (dir / "clip.avi").string();
        // Local on purpose: its destructor finishes the file before a test opens it.
        cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), FPS,
                               cv::Size(64, 48));
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < FRAME_COUNT; ++i) {
            int g = gray_for(i);
            writer.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(g, g, g)));
        }
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    VideoFileCamera::Clock fake_clock() {
        return [this] { return now; };
    }

    // The index of the frame delivered at `time`, told by its grey level.
    int frame_at(Camera& camera, double time) {
        now = time;
        cv::Mat frame;
        // -1 means no frame was delivered, -2 a picture whose grey matches no recorded frame.
        if (!camera.read(frame)) return -1;
        int gray = frame.at<cv::Vec3b>(frame.rows / 2, frame.cols / 2)[0];
        for (int i = 0; i < FRAME_COUNT; ++i) {
            if (std::abs(gray - gray_for(i)) < 10) return i;
        }
        return -2;
    }

    // Aims at the middle of a frame's time, so rounding cannot tip a read into a neighbour.
    static double mid_frame(int n) { return (n + 0.5) / FPS; }

    std::filesystem::path dir;
    std::string path;
    double now = 100.0;
};

}  // namespace

TEST_F(VideoFileCameraTest, PlaysAtTheFilesPaceAndStartsOverAtTheEnd) {
    VideoFileCamera camera(path, fake_clock());
    ASSERT_TRUE(camera.open(0));
    EXPECT_DOUBLE_EQ(camera.frames_per_second(), FPS);
    const double start = now;

    // Twelve frame times: two whole rounds, then frames 0 and 1 of a third.
    for (int n = 0; n < 2 * FRAME_COUNT + 2; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(frame_at(camera, start + mid_frame(n)), n % FRAME_COUNT);
        // Reading again within the same frame time repeats the picture.
        EXPECT_EQ(frame_at(camera, start + mid_frame(n) + 0.2 / FPS), n % FRAME_COUNT);
    }
}

TEST_F(VideoFileCameraTest, SlowReadersSkipFramesAndLongGapsResumeWithTheNextFrame) {
    VideoFileCamera camera(path, fake_clock());
    ASSERT_TRUE(camera.open(0));
    const double start = now;

    EXPECT_EQ(frame_at(camera, start + mid_frame(0)), 0);
    EXPECT_EQ(frame_at(camera, start + mid_frame(3)), 3);
    EXPECT_EQ(frame_at(camera, start + mid_frame(6)), 1);
    // Minutes without a read: no catching up, playback goes on from where it was.
    EXPECT_EQ(frame_at(camera, start + 600.0), 2);
    // Counted from the start, 600 s is frame 18000, so this read would give index 1; getting 3
    // shows that the pace now runs from the late read.
    EXPECT_EQ(frame_at(camera, start + 600.0 + 1.0 / FPS), 3);
}

TEST_F(VideoFileCameraTest, ScalesToTheRequestedFrameSize) {
    struct Case {
        double width, height;
        cv::Size expected;
    };
    // Zero leaves a side unrequested, and it then follows the clip's 4:3 shape: width 128 gives
    // height 96. With both sides set, the size is taken as asked, even at 16:9.
    const std::vector<Case> cases{{0, 0, {64, 48}},
                                  {32, 24, {32, 24}},
                                  {128, 0, {128, 96}},
                                  {0, 24, {32, 24}},
                                  {1280, 720, {1280, 720}}};
    for (const Case& c : cases) {
        VideoFileCamera camera(path, fake_clock());
        ASSERT_TRUE(camera.open(0));
        if (c.width > 0) {
            EXPECT_TRUE(camera.set(cv::CAP_PROP_FRAME_WIDTH, c.width));
        }
        if (c.height > 0) {
            EXPECT_TRUE(camera.set(cv::CAP_PROP_FRAME_HEIGHT, c.height));
        }
        cv::Mat frame;
        ASSERT_TRUE(camera.read(frame));
        EXPECT_EQ(frame.size(), c.expected) << c.width << " x " << c.height;
    }
    VideoFileCamera camera(path, fake_clock());
    camera.open(0);
    EXPECT_TRUE(camera.set(cv::CAP_PROP_BUFFERSIZE, 1));
    EXPECT_FALSE(camera.set(cv::CAP_PROP_EXPOSURE, 1));
}

TEST_F(VideoFileCameraTest, IsCameraZeroOnlyAndStopsWhenReleased) {
    CameraFactory factory = VideoFileCamera::factory(path, fake_clock());
    std::unique_ptr<Camera> other = factory(1);
    EXPECT_FALSE(other->is_opened());

    std::unique_ptr<Camera> camera = factory(0);
    ASSERT_TRUE(camera->is_opened());
    EXPECT_EQ(frame_at(*camera, now), 0);
    camera->release();
    EXPECT_FALSE(camera->is_opened());
    EXPECT_EQ(frame_at(*camera, now + 1.0), -1);

    // Opened afresh, playback starts again from the first frame.
    ASSERT_TRUE(camera->open(0));
    // The failed read left `now` at 101, so this one comes 15 frame times after reopening: three
    // whole rounds, hence frame 0.
    EXPECT_EQ(frame_at(*camera, now + 0.5), 0);

    VideoFileCamera missing((dir / "absent.avi").string(), fake_clock());
    EXPECT_FALSE(missing.open(0));
    cv::Mat frame;
    EXPECT_FALSE(missing.read(frame));
}
