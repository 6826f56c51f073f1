// The lens calibration: fitted to rendered chessboard views through a known
// lens, kept in and read back from its file, and used by the precise
// estimator to measure through a barrel lens.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "detector/camera_run.h"
#include "detector/lens_calibration.h"
#include "synth/chessboard_views.h"

namespace {

namespace fs = std::filesystem;

// The renderer's board is 9 x 6 inner corners with 20 mm squares.
ChessboardSpec rendered_board() { return {{9, 6}, 20.0}; }

struct Views {
    std::vector<std::vector<cv::Point2f>> corners;
    cv::Size size;
};

Views chessboard_views(const PinholeCamera& lens, int count) {
    ChessboardParams board;
    board.inner_corners = rendered_board().inner_corners;
    board.square_mm = rendered_board().square_mm;
    Views views{{}, lens.size};
    for (int i = 0; i < count; ++i) {
        const ChessboardView view = render_chessboard_view(lens, board, i);
        if (auto c = find_chessboard(view.image, rendered_board())) views.corners.push_back(*c);
    }
    return views;
}

CameraSceneParams barrel_scene() {
    CameraSceneParams p;
    p.px_per_mm = 4.0;
    p.shaft_length_mm = 40;
    p.needle = {20, 70, Lean::Right, true};
    p.k1 = -0.25;
    return p;
}

fs::path temp_folder(const std::string& name) {
    const fs::path dir =
        fs::temp_directory_path() / ("orvelin-lens-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace

TEST(LensCalibration, RecoversBarrelAndPincushionLensesFromChessboardViews) {
    for (const double k1 : {-0.25, 0.05}) {
        // Half the scenes' frame and focal length: the same lens, a quarter
        // of the rendering.
        CameraSceneParams p;
        p.width = 640;
        p.height = 360;
        p.focal_px = 500;
        p.k1 = k1;
        const PinholeCamera lens = p.camera();
        const Views views = chessboard_views(lens, 10);
        ASSERT_GE(views.corners.size(), 9u) << "k1 " << k1;
        const CalibrationOutcome fit = calibrate_lens(views.corners, views.size, rendered_board());
        ASSERT_TRUE(fit.calibration) << "k1 " << k1 << ": " << fit.error;
        const LensCalibration& c = *fit.calibration;
        EXPECT_NEAR(c.distortion[0], k1, 0.02) << "k1 " << k1;
        EXPECT_NEAR(c.camera_matrix(0, 0), lens.focal_px, 0.01 * lens.focal_px) << "k1 " << k1;
        EXPECT_NEAR(c.camera_matrix(1, 1), lens.focal_px, 0.01 * lens.focal_px) << "k1 " << k1;
        EXPECT_LT(c.rms_px, 0.5) << "k1 " << k1;
        EXPECT_EQ(c.distortion[4], 0.0) << "k3 stays fixed with few views";

        // The model moves a point through the lens and back.
        const LensModel model(c);
        for (cv::Point2d p : {cv::Point2d(10, 8), cv::Point2d(320, 180), cv::Point2d(630, 350)}) {
            EXPECT_LT(cv::norm(model.distort(model.undistort(p)) - p), 1e-3) << p;
        }
    }
}

TEST(LensCalibration, RefusesTooFewViewsAndAMisreadBoard) {
    // The board's corners where a lens puts them, from nine poses: no
    // picture is needed to see what the fit refuses.
    const cv::Matx33d k(800, 0, 320, 0, 800, 240, 0, 0, 1);
    const cv::Vec<double, 5> d(-0.1, 0, 0, 0, 0);
    std::vector<cv::Point3f> board;
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 9; ++c) board.emplace_back(c * 20.0f, r * 20.0f, 0.0f);
    }
    Views views{{}, {640, 480}};
    for (int i = 0; i < 9; ++i) {
        const cv::Vec3d rvec(0.4 * std::sin(i), 0.4 * std::cos(1.7 * i), 0.1 * i);
        const cv::Vec3d tvec(-80 + 8 * (i % 3), -50 + 8 * (i / 3), 450 + 20 * i);
        std::vector<cv::Point2f> corners;
        cv::projectPoints(board, rvec, tvec, k, d, corners);
        views.corners.push_back(corners);
    }
    ASSERT_TRUE(calibrate_lens(views.corners, views.size, rendered_board()).calibration);

    const std::vector<std::vector<cv::Point2f>> few(views.corners.begin(),
                                                    views.corners.begin() + 7);
    const CalibrationOutcome too_few = calibrate_lens(few, views.size, rendered_board());
    EXPECT_FALSE(too_few.calibration);
    EXPECT_NE(too_few.error.find("7 views"), std::string::npos) << too_few.error;

    // Corners a few pixels off where they are, as a board that moved while
    // the camera exposed it.
    std::vector<std::vector<cv::Point2f>> shaken = views.corners;
    cv::RNG rng(7);
    for (auto& view : shaken) {
        for (cv::Point2f& c : view) c += cv::Point2f(rng.gaussian(3.0), rng.gaussian(3.0));
    }
    const CalibrationOutcome misread = calibrate_lens(shaken, views.size, rendered_board());
    EXPECT_FALSE(misread.calibration);
    EXPECT_NE(misread.error.find("reprojection error"), std::string::npos) << misread.error;
}

TEST(LensCalibration, FileRoundTripAndBrokenFilesRefused) {
    const fs::path dir = temp_folder("file");
    LensCalibration c;
    c.image_size = {1280, 720};
    c.camera_matrix = {1003.5, 0, 641.25, 0, 1001.75, 358.5, 0, 0, 1};
    c.distortion = {-0.2513, 0.0312, 0.0004, -0.0002, 0.0};
    c.rms_px = 0.1234;
    c.views = 15;
    const std::string name = lens_calibration_file_name(2, c.image_size);
    EXPECT_EQ(name, "camera-2-1280x720.yml");
    const std::string path = (dir / name).string();
    std::string error;
    ASSERT_TRUE(save_lens_calibration(path, c, &error)) << error;
    EXPECT_FALSE(fs::exists(path + ".part"));
    const std::optional<LensCalibration> back = load_lens_calibration(path, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->image_size, c.image_size);
    EXPECT_EQ(back->camera_matrix, c.camera_matrix);
    EXPECT_EQ(back->distortion, c.distortion);
    EXPECT_EQ(back->rms_px, c.rms_px);
    EXPECT_EQ(back->views, c.views);

    // A save into a folder that does not exist fails and says where.
    EXPECT_FALSE(save_lens_calibration((dir / "no" / name).string(), c, &error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;

    std::ifstream in(path);
    const std::string good((std::istreambuf_iterator<char>(in)), {});
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    struct Broken {
        std::string label, text, reason;
    };
    const std::vector<Broken> broken = {
        {"empty", "", "read"},
        {"not YAML", "%YAML:1.0\n---\ncamera_matrix: [1, 2\n", "not readable YAML"},
        {"another program's", replaced("orvelin-lens-calibration-1", "opencv-sample"),
         "not a lens calibration"},
        {"no distortion", replaced("distortion_coefficients", "distortion"), "missing"},
        {"principal point outside", replaced("image_width: 1280", "image_width: 320"),
         "principal point"},
        {"not finite", replaced("-2.5130000000000002e-01", ".Nan"), "not finite"},
    };
    for (const Broken& b : broken) {
        const fs::path file = dir / "broken.yml";
        std::ofstream(file, std::ios::trunc) << b.text;
        error.clear();
        EXPECT_FALSE(load_lens_calibration(file.string(), &error)) << b.label;
        EXPECT_NE(error.find(b.reason), std::string::npos) << b.label << ": " << error;
    }
    fs::remove_all(dir);
}

TEST(LensCalibration, BarrelLensSceneReadsRightThroughItsCalibration) {
    // k1 = -0.25 bends the codes' and the needle's lines by pixels; through
    // its calibration they read right.
    const CameraSceneParams scene = barrel_scene();
    const Views views = chessboard_views(scene.camera(), 9);
    const CalibrationOutcome fit = calibrate_lens(views.corners, views.size, rendered_board());
    ASSERT_TRUE(fit.calibration) << fit.error;

    // Without the file the lens is told from the codes (lens_estimate.h):
    // not calibrated, yet read right.
    const CameraFrames frames = render_camera(scene, 10);
    const CameraRun without = run_camera(frames, scene.shaft_length_mm, 10);
    EXPECT_FALSE(without.calibrated);
    EXPECT_EQ(without.reliable, without.frames);
    EXPECT_LT(without.worst_depth, 1.0);

    LensCalibration other_size = *fit.calibration;
    other_size.image_size = {640, 480};
    const CameraRun with =
        run_camera(frames, scene.shaft_length_mm, 10, {other_size, *fit.calibration});
    EXPECT_TRUE(with.calibrated);
    ASSERT_GE(with.frames, 4);
    EXPECT_EQ(with.reliable, with.frames);
    EXPECT_LT(with.worst_depth, 1.0);
    EXPECT_LT(with.worst_angle, 1.0);

    // A calibration of another frame size is not this camera's.
    EXPECT_FALSE(run_camera(frames, scene.shaft_length_mm, 10, {other_size}).calibrated);
}
