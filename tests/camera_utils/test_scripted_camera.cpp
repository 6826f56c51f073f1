/*
 * Checks the scripted camera on which other camera tests rely. Each test drives a camera directly
 * or through the factory, then looks at the frames it got and, in most cases, at the calls
 * recorded in the camera's shared state.
 */
#include <gtest/gtest.h>

#include <opencv2/videoio.hpp>

#include "camera_utils/scripted_camera.h"
#include "camera_utils/scripted_camera_factory.h"

namespace {

// The gray level serves as the frame's identity, which gray_of reads back.
cv::Mat frame_of(int gray) { return ScriptedCameraFactory::solid_frame(8, 6, gray); }

// One channel of one pixel is enough because the frames are a single gray; they must have three
// 8-bit channels.
int gray_of(const cv::Mat& frame) { return frame.at<cv::Vec3b>(0, 0)[0]; }

}  // namespace

TEST(ScriptedCameraTest, PlaysItsFramesInOrderThenLoopsOrStops) {
    for (bool loop : {true, false}) {
        SCOPED_TRACE(loop ? "looping" : "once");
        ScriptedCamera camera(std::vector<cv::Mat>{frame_of(10), frame_of(20)});
        camera.state()->loop = loop;
        cv::Mat frame;
        EXPECT_FALSE(camera.read(frame)) << "not open yet";
        ASSERT_TRUE(camera.open(0));

        ASSERT_TRUE(camera.read(frame));
        EXPECT_EQ(gray_of(frame), 10);
        ASSERT_TRUE(camera.read(frame));
        EXPECT_EQ(gray_of(frame), 20);
        // The third read of a two-frame script is where the modes part: looping starts again at
        // 10, the other fails.
        EXPECT_EQ(camera.read(frame), loop);
        if (loop) {
            EXPECT_EQ(gray_of(frame), 10);
        }
        // The read before opening counts as well, making four. Delivered frames count successes
        // only: three when looping, otherwise two.
        EXPECT_EQ(camera.state()->read_calls, 4);
        EXPECT_EQ(camera.state()->frames_delivered, loop ? 3 : 2);
    }
}

TEST(ScriptedCameraTest, DeliveredFramesAreCopies) {
    ScriptedCamera camera({frame_of(10)});
    camera.open(0);
    cv::Mat frame;
    camera.read(frame);
    // Overwrites the caller's frame. If it shared its pixels with the script, the next read, which
    // plays the only frame again, would give 255.
    frame.setTo(cv::Scalar(255, 255, 255));
    camera.read(frame);
    EXPECT_EQ(gray_of(frame), 10);
}

TEST(ScriptedCameraTest, StoppingDeliveryAndRefusingToOpen) {
    ScriptedCamera camera(std::vector<cv::Mat>{frame_of(10)});
    camera.open(0);
    cv::Mat frame;
    EXPECT_TRUE(camera.read(frame));
    camera.stop_delivering();
    EXPECT_FALSE(camera.read(frame));
    // A camera that stops delivering stays open, so failed reads and a closed camera are separate
    // conditions.
    EXPECT_TRUE(camera.is_opened());

    auto state = std::make_shared<ScriptedCamera::State>();
    // Set on the state before the camera exists, since the camera takes over the state it is
    // given.
    state->opens = false;
    ScriptedCamera refusing(state);
    EXPECT_FALSE(refusing.open(3));
    EXPECT_FALSE(refusing.is_opened());
    // The refused attempt is recorded with its index.
    EXPECT_EQ(state->open_calls, std::vector<int>{3});
}

TEST(ScriptedCameraTest, RecordsSettingsReleasesAndOpenHandlesBeyondItsLifetime) {
    ScriptedCameraFactory cameras;
    auto state = cameras.attach(1, {frame_of(10)});
    {
        std::unique_ptr<Camera> camera = cameras.factory()(1);
        ASSERT_TRUE(camera->is_opened());
        EXPECT_EQ(cameras.open_handles(), 1);
        camera->set(cv::CAP_PROP_FRAME_WIDTH, 1280);
        camera->set(cv::CAP_PROP_BUFFERSIZE, 1);
        camera->release();
        EXPECT_FALSE(camera->is_opened());
        EXPECT_EQ(cameras.open_handles(), 0);

        // A second camera for the same index reports to the same state, hence the two entries in
        // open_calls below. It is left open on purpose for the end of the block to destroy.
        std::unique_ptr<Camera> dropped = cameras.factory()(1);
        EXPECT_EQ(cameras.open_handles(), 1);
    }
    EXPECT_EQ(cameras.open_handles(), 0) << "destroying an open camera closes it";
    EXPECT_EQ(state->release_calls, 1) << "but is no release call";
    const std::vector<std::pair<int, double>> expected{{cv::CAP_PROP_FRAME_WIDTH, 1280},
                                                       {cv::CAP_PROP_BUFFERSIZE, 1}};
    EXPECT_EQ(state->set_calls, expected);
    EXPECT_EQ(state->open_calls, (std::vector<int>{1, 1}));

    // An index with nothing attached still yields a camera object, one that is not open and
    // delivers no frame.
    std::unique_ptr<Camera> absent = cameras.factory()(5);
    EXPECT_FALSE(absent->is_opened());
    cv::Mat frame;
    EXPECT_FALSE(absent->read(frame));
}
