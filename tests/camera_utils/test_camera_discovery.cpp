/*
 * Checks the search for cameras against scripted ones in place of real devices. The probing tests
 * attach cameras to a ScriptedCameraFactory, pass its factory to get_available_cameras, and then
 * compare both the returned list and what the cameras recorded about their use. The last test
 * covers the printed listing.
 */
#include <gtest/gtest.h>

#include <vector>

#include "camera_utils/camera_discovery.h"
#include "camera_utils/scripted_camera_factory.h"

namespace {

std::vector<cv::Mat> one_frame() { return {ScriptedCameraFactory::solid_frame()}; }

}  // namespace

TEST(CameraDiscoveryTest, ListsTheIndicesThatDeliverAFrameAndReleasesEveryCapture) {
    ScriptedCameraFactory cameras;
    auto first = cameras.attach(0, one_frame());
    auto second = cameras.attach(2, one_frame());

    EXPECT_EQ(get_available_cameras(cameras.factory()), (std::vector<int>{0, 2}));

    // The states outlive the captures, so they can still be read here. One open, one read and one
    // release mean that a single frame settles each probe.
    for (const auto& state : {first, second}) {
        EXPECT_EQ(state->open_calls.size(), 1u);
        EXPECT_EQ(state->read_calls, 1);
        EXPECT_EQ(state->release_calls, 1);
        EXPECT_EQ(state->open_handles, 0);
    }
}

TEST(CameraDiscoveryTest, SkipsCamerasThatOpenButDeliverNothingAndStillReleasesThem) {
    ScriptedCameraFactory cameras;
    // Three ways to fail: no frames at all, frames but no delivery, and a refusal to open.
    auto silent = cameras.attach(0, {});
    auto stalled = cameras.attach(1, one_frame());
    stalled->delivering = false;
    auto refusing = cameras.attach(3, one_frame());
    refusing->opens = false;
    // A working camera after the failing ones shows that the search goes on past them.
    cameras.attach(4, one_frame());

    EXPECT_EQ(get_available_cameras(cameras.factory()), (std::vector<int>{4}));
    EXPECT_EQ(silent->release_calls, 1);
    EXPECT_EQ(stalled->release_calls, 1);
    EXPECT_EQ(refusing->read_calls, 0) << "a camera that did not open is not read";
    EXPECT_EQ(cameras.open_handles(), 0);
}

TEST(CameraDiscoveryTest, ProbesExactlyTheIndicesBelowMaxCheckInOrder) {
    ScriptedCameraFactory cameras;
    // Cameras 10 and 11 would deliver, so their absence from the list shows the default limit of
    // ten.
    for (int index : {0, 9, 10, 11}) cameras.attach(index, one_frame());

    EXPECT_EQ(get_available_cameras(cameras.factory()), (std::vector<int>{0, 9}));
    EXPECT_EQ(cameras.requested_indices(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    ScriptedCameraFactory few;
    few.attach(2, one_frame());
    // The limit is exclusive: with 2, only 0 and 1 are probed and the camera at 2 goes unseen.
    EXPECT_EQ(get_available_cameras(few.factory(), 2), std::vector<int>{});
    EXPECT_EQ(few.requested_indices(), (std::vector<int>{0, 1}));
}

TEST(CameraDiscoveryTest, ListingText) {
    struct Case {
        std::vector<int> cameras;
        std::string text;
    };
    const std::vector<Case> cases{
        {{}, "利用可能なカメラ:\n  カメラが見つかりません\n"},
        {{0}, "利用可能なカメラ:\n  カメラ 0\n"},
        {{0, 2, 9}, "利用可能なカメラ:\n  カメラ 0\n  カメラ 2\n  カメラ 9\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CAMERA_LISTING_TITLE + std::string("\n") + format_camera_listing(c.cameras),
                  c.text);
    }
}
