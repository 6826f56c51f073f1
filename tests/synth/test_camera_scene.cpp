// The camera renderer's pictures against its truth: OpenCV's own projection
// of the true 3D points must land on what is drawn there, through the lens.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "synth/camera_scene_renderer.h"
#include "synth/chessboard_views.h"

namespace {

// Noise and lighting gradient are off so that two renders differ only where the scene differs; the
// tests below compare pixels with tolerances of a few grey levels.
CameraSceneParams clean_scene() {
    CameraSceneParams p;
    p.px_per_mm = 4.0;
    p.noise_sigma = 0;
    p.blur_sigma = 0.5;
    p.lighting_gradient = 0;
    return p;
}

// Projects with OpenCV rather than with the renderer's own camera code, so the truth is checked
// against an independent calculation. Results come back in the order of `world`, and callers index
// them by position.
std::vector<cv::Point2d> opencv_projection(const PinholeCamera& camera,
                                           const std::vector<cv::Vec3d>& world) {
    std::vector<cv::Point3d> points(world.begin(), world.end());
    std::vector<cv::Point2d> pixels;
    cv::projectPoints(points, camera.rotation_vector(), camera.translation,
                      cv::Mat(camera.camera_matrix()), camera.distortion(), pixels);
    return pixels;
}

// Reads the nearest pixel in blue, green, red order, so index 1 in the tests is green. A point
// outside the frame fails the test without stopping it and reads as black.
cv::Vec3d colour_at(const cv::Mat& bgr, const cv::Point2d& p) {
    const cv::Point at(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
    if (!cv::Rect(0, 0, bgr.cols, bgr.rows).contains(at)) {
        ADD_FAILURE() << "pixel " << at << " lies outside the frame";
        return {};
    }
    const cv::Vec3b v = bgr.at<cv::Vec3b>(at);
    return {double(v[0]), double(v[1]), double(v[2])};
}

// The largest difference over the three channels. The colours are doubles by then, so the
// subtraction can go negative without being clipped as it would be in bytes.
double difference_at(const cv::Mat& a, const cv::Mat& b, const cv::Point2d& p) {
    return cv::norm(colour_at(a, p) - colour_at(b, p), cv::NORM_INF);
}

struct Turn {
    const char* name;
    double yaw, pitch, roll, k1;
    double angle;
    Lean lean;
};

// The first row is the plain side view, the next three turn the camera about one axis each, and
// the last combines all of them with a lens distortion. The angle is the needle's elevation, so 90
// stands upright and its lean makes no difference.
const Turn TURNS[] = {
    {"side-on", 0, 0, 0, 0, 90, Lean::Right},
    {"yaw 20", 20, 0, 0, 0, 60, Lean::Left},
    {"pitch 15", 0, 15, 0, 0, 45, Lean::Right},
    {"roll 3, barrel lens", 0, 0, 3, -0.25, 70, Lean::Right},
    {"all at once", -15, 10, -2, -0.2, 35, Lean::Left},
};

}  // namespace

TEST(CameraScene, NeedleIsDrawnFromWhereTheShaftEntersTheTopFaceToTheHandlesEnd) {
    for (const Turn& turn : TURNS) {
        CameraSceneParams p = clean_scene();
        p.yaw_deg = turn.yaw;
        p.pitch_deg = turn.pitch;
        p.roll_deg = turn.roll;
        p.k1 = turn.k1;
        p.needle = {12.0, turn.angle, turn.lean, true};
        const CameraSceneRenderer renderer(p);
        CameraSceneTruth t;
        const cv::Mat with = renderer.render(0, &t);
        NeedlePose absent = p.needle;
        absent.present = false;
        const cv::Mat without = renderer.render(0, absent);

        // A unit vector, so multiplying it by a number moves that many millimetres along the
        // needle: positive towards the handle, negative into the block. Its second component is
        // the sine of the elevation.
        const cv::Vec3d up = cv::normalize(t.top_mm - t.insert_mm);
        EXPECT_NEAR(std::asin(up[1]) * 180 / CV_PI, turn.angle, 1e-9) << turn.name;
        EXPECT_NEAR(cv::norm(t.top_mm - t.junction_mm), 20.0, 1e-9) << turn.name;
        // Of the 40 mm shaft 12 mm are in the block, which leaves 28 mm outside. With the 20 mm
        // handle the top lies 48 mm above the entry.
        EXPECT_NEAR(cv::norm(t.junction_mm - t.insert_mm), 40.0 - 12.0, 1e-9) << turn.name;

        // Along the axis: what OpenCV projects is what the truth says, and the
        // needle is drawn there and nowhere beyond its two visible ends.
        std::vector<cv::Vec3d> axis;
        // Runs from 3 mm inside the block to 3 mm beyond the top at 48 mm. Steps of 0.5 are exact
        // in binary, so the loop gives 109 points and the index converts back to the same
        // millimetre value below.
        for (double mm = -3.0; mm <= 51.0; mm += 0.5) axis.push_back(t.insert_mm + up * mm);
        const std::vector<cv::Point2d> pixels = opencv_projection(renderer.camera(), axis);
        const auto ends = opencv_projection(renderer.camera(), {t.insert_mm, t.top_mm});
        EXPECT_LT(cv::norm(ends[0] - t.insert), 1e-6) << turn.name;
        EXPECT_LT(cv::norm(ends[1] - t.top), 1e-6) << turn.name;
        for (std::size_t i = 0; i < axis.size(); ++i) {
            const double mm = -3.0 + 0.5 * i;
            const double diff = difference_at(with, without, pixels[i]);
            // The stretches around the two ends, from -1.5 to 1 mm and from 47 to 49.5 mm, are not
            // judged, because blur and partly covered pixels make either result possible there.
            if (mm <= -1.5 || mm >= 49.5) {
                EXPECT_LT(diff, 3) << turn.name << " at " << mm << " mm: hidden or beyond the top";
            } else if (mm >= 1.0 && mm <= 47.0) {
                // A shaft 0.3 mm wide covers only part of a pixel.
                EXPECT_GT(diff, 5) << turn.name << " at " << mm << " mm: the needle";
            }
        }
        // The handle is bright steel right up to its end.
        EXPECT_GT(colour_at(with, opencv_projection(renderer.camera(), {t.top_mm - up})[0])[1], 150)
            << turn.name;
    }
}

// Heights in the picture grow downwards, so the front edge, being nearer the camera and lower in
// the picture, has the larger y. The three points share x = -20 and y = 0 and differ only in
// depth: front edge, back edge and the plane z = 0 between them.
TEST(CameraScene, PitchShowsTheTopFaceAsABandWithTheEntryAboveTheFrontEdge) {
    CameraSceneParams p = clean_scene();
    p.pitch_deg = 12;
    const CameraSceneRenderer renderer(p);
    CameraSceneTruth t;
    const cv::Mat frame = renderer.render(0, &t);
    const auto edges = opencv_projection(
        renderer.camera(), {cv::Vec3d(-20, 0, p.block_front_mm),
                            cv::Vec3d(-20, 0, -p.block_back_mm), cv::Vec3d(-20, 0, 0)});
    const double front = edges[0].y, back = edges[1].y;
    EXPECT_GT(front - back, 15.0);  // a band of rows, not a line
    EXPECT_GT(t.insert.y, back);
    EXPECT_LT(t.insert.y, front);
    // Dark above the back edge, bright silicone on the band.
    EXPECT_LT(colour_at(frame, edges[1] - cv::Point2d(0, 4))[1], 60);
    EXPECT_GT(colour_at(frame, edges[2])[1], 150);
}

// Compares the same scene with and without a hand. Gripping at the top must hide the needle's top,
// gripping lower down must leave it visible.
TEST(CameraScene, FingersCoverWhatTheyHoldAndLeaveTheRestAsItWas) {
    struct Case {
        HandGrip grip;
        bool top_hidden;
    };
    for (const Case c : {Case{HandGrip::Top, true}, Case{HandGrip::Lower, false}}) {
        CameraSceneParams p = clean_scene();
        p.yaw_deg = 20;
        p.needle = {15.0, 70.0, Lean::Right, true};
        // Built before `p.hand` is set, so this is the scene without fingers; moving the
        // assignment up would make both renders alike.
        const CameraSceneRenderer bare(p);
        p.hand = c.grip;
        const CameraSceneRenderer held(p);
        CameraSceneTruth t;
        const cv::Mat frame = held.render(0, &t);
        const cv::Mat reference = bare.render(0);
        // Has to be an ASSERT, since the grip point is dereferenced from here on.
        ASSERT_TRUE(t.grip.has_value());

        // Skin is strong in red and clearly redder than blue: (100, 140, 200) passes with a
        // surplus of 100, while neutral grey (180, 180, 180) has none and fails.
        const auto skin = [](const cv::Vec3d& bgr) { return bgr[2] - bgr[0] > 50 && bgr[2] > 150; };
        EXPECT_TRUE(skin(colour_at(frame, *t.grip))) << colour_at(frame, *t.grip);
        EXPECT_FALSE(skin(colour_at(reference, *t.grip)));
        EXPECT_EQ(skin(colour_at(frame, t.top)), c.top_hidden);
        // Away from the fingers nothing changed: the shaft's entry, the codes.
        EXPECT_LT(difference_at(frame, reference, t.insert + cv::Point2d(0, -8)), 2);
        // The cards are compared pixel for pixel with no tolerance, which works because noise is
        // off.
        EXPECT_EQ(cv::norm(frame(t.marker_l), reference(t.marker_l), cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(frame(t.marker_r), reference(t.marker_r), cv::NORM_INF), 0.0);
    }
}

TEST(CameraScene, TranslucentSiliconeShowsTheShaftInsideThroughEitherFaceDownToItsTip) {
    // Looking down, the shaft inside the block is seen through the top face
    // near the entry and through the front face lower down.
    CameraSceneParams p = clean_scene();
    p.pitch_deg = 12;
    p.needle = {14.0, 60.0, Lean::Right, true};
    NeedlePose absent = p.needle;
    absent.present = false;
    for (const double opacity : {1.0, 0.4}) {
        p.silicone_opacity = opacity;
        const CameraSceneRenderer renderer(p);
        CameraSceneTruth t;
        const cv::Mat with = renderer.render(0, &t);
        const cv::Mat without = renderer.render(0, absent);
        const cv::Vec3d up = cv::normalize(t.top_mm - t.insert_mm);
        // The tip is 14 mm down. Sampling from 12.5 mm to 1 mm below the entry keeps clear of the
        // tip and of the surface, where blur would mix in neighbouring pixels.
        for (double mm = -12.5; mm <= -1.0; mm += 0.5) {
            const double diff = difference_at(
                with, without, opencv_projection(renderer.camera(), {t.insert_mm + up * mm})[0]);
            if (opacity == 1.0) {
                EXPECT_LT(diff, 3) << mm << " mm: hidden in opaque silicone";
            } else {
                EXPECT_GT(diff, 8) << mm << " mm: seen through the silicone";
            }
        }
        // Two millimetres past the tip at 14 mm. This holds for both opacities: the shaft must end
        // at its depth even when the silicone lets it show.
        const cv::Point2d beyond =
            opencv_projection(renderer.camera(), {t.insert_mm - up * 16.0})[0];
        EXPECT_LT(difference_at(with, without, beyond), 3) << "below the tip, opacity " << opacity;
    }
}

TEST(CameraScene, ShakeMovesPictureAndTruthTogetherByWholePixels) {
    CameraSceneParams p = clean_scene();
    p.yaw_deg = 10;
    p.k1 = -0.1;
    p.vignetting = 0.2;
    const CameraSceneRenderer still(p);
    p.shake_px = 3;
    const CameraSceneRenderer shaky(p);
    CameraSceneTruth at_rest;
    const cv::Mat rest = still.render(0, &at_rest);
    bool moved = false;
    for (int frame = 0; frame < 6; ++frame) {
        CameraSceneTruth t;
        const cv::Mat shaken = shaky.render(frame, &t);
        // The shift is measured at the needle's entry alone; the top, the left marker and the
        // picture must then agree with it.
        const cv::Point2d d = t.insert - at_rest.insert;
        EXPECT_EQ(d.x, std::round(d.x));
        EXPECT_EQ(d.y, std::round(d.y));
        EXPECT_LE(std::max(std::abs(d.x), std::abs(d.y)), 3.0);
        EXPECT_EQ(cv::Point2d(t.top - at_rest.top), d);
        EXPECT_EQ(t.marker_l.tl() - at_rest.marker_l.tl(), cv::Point(d));
        // Without this flag a renderer that ignored `shake_px` would pass, since a shift of zero
        // meets every check in the loop.
        moved = moved || d != cv::Point2d();
        // Away from the frame's edges the picture is the still one moved.
        const cv::Rect inner(8, 8, p.width - 16, p.height - 16);
        // A pixel at x in the shaken frame was at x - d at rest. For d = (2, -1) the rectangle
        // starting at (8, 8) is compared with the one starting at (6, 9).
        const cv::Mat back = rest(inner - cv::Point(d));
        EXPECT_LE(cv::norm(shaken(inner), back, cv::NORM_INF), 1.0) << "frame " << frame;
    }
    EXPECT_TRUE(moved);
}

TEST(CameraScene, CodesOfEveryVersionAndQuietZoneAreFoundWhereTheTruthSays) {
    for (int version = 1; version <= 4; ++version) {
        for (int quiet : {2, 4}) {
            CameraSceneParams p = clean_scene();
            p.qr_version = version;
            p.quiet_modules = quiet;
            p.card_margin_mm = 5;
            p.yaw_deg = 12;
            p.pitch_deg = 8;
            p.k1 = -0.2;
            p.noise_sigma = 2;
            p.jpeg_quality = 75;
            p.marker_text_left = "left card v" + std::to_string(version);
            const CameraSceneRenderer renderer(p);
            CameraSceneTruth t;
            const cv::Mat frame = renderer.render(0, &t);
            // Each code alone, as a search per card would see it.
            cv::Rect around = t.marker_l;
            // Doubles the marker's rectangle about its centre: 60 x 60 at (100, 200) becomes 120 x
            // 120 at (70, 170). The clip to the frame must come last, since cropping outside the
            // image throws.
            around -= cv::Point(around.width / 2, around.height / 2);
            around += cv::Size(around.width, around.height);
            around &= cv::Rect(0, 0, frame.cols, frame.rows);
            std::vector<cv::Point2f> corners;
            ASSERT_TRUE(cv::QRCodeDetector().detect(frame(around), corners))
                << "version " << version << " quiet " << quiet;
            ASSERT_EQ(corners.size(), 4u) << "version " << version << " quiet " << quiet;
            for (int k = 0; k < 4; ++k) {
                // The detector reports corners relative to the crop, so its origin is added back.
                // Corners are compared by index, so the truth must list them in the detector's
                // order, not merely at the right places.
                const cv::Point2d found = cv::Point2d(corners[k]) + cv::Point2d(around.tl());
                EXPECT_LT(cv::norm(found - t.code_corners[0][k]), 2.5)
                    << "version " << version << " quiet " << quiet << " corner " << k;
            }
        }
    }
}

TEST(CameraScene, ExposureDriftsAsTheTruthSaysAndFramesRepeat) {
    CameraSceneParams p = clean_scene();
    p.exposure_drift = 0.2;
    const CameraSceneRenderer renderer(p);
    CameraSceneTruth t0, t7;
    const cv::Mat f0 = renderer.render(0, &t0);
    const cv::Mat f7 = renderer.render(7, &t7);
    EXPECT_DOUBLE_EQ(t0.exposure_gain, 1.0);
    EXPECT_GT(t7.exposure_gain, 1.15);
    const cv::Rect silicone(100, 500, 300, 100);
    // The ratio matches the gain only while the patch stays below white. A level of 180 at gain
    // 1.2 reads 216, but 230 would clip at 255 and give about 1.11.
    EXPECT_NEAR(cv::mean(f7(silicone))[1] / cv::mean(f0(silicone))[1], t7.exposure_gain, 0.01);
    // Rendering frame 7 a second time must give the identical picture: a frame depends on its
    // index, not on the calls made before it.
    EXPECT_EQ(cv::norm(renderer.render(7), f7, cv::NORM_INF), 0.0);
}

TEST(CameraScene, ChessboardViewsAreFoundWhereTheLensPutsTheCornersAndCalibrateBack) {
    PinholeCamera lens = clean_scene().camera();
    lens.k1 = -0.25;
    lens.k2 = 0.05;
    ChessboardParams board;
    const std::vector<cv::Point3f> object = chessboard_object_points(board);
    const std::vector<cv::Point3d> object_mm(object.begin(), object.end());
    std::vector<std::vector<cv::Point3f>> object_views;
    std::vector<std::vector<cv::Point2f>> image_views;
    double worst = 0.0;
    for (int i = 0; i < 8; ++i) {
        const ChessboardView view = render_chessboard_view(lens, board, i);
        std::vector<cv::Point2d> projected;
        cv::projectPoints(object_mm, view.rvec, view.tvec, cv::Mat(lens.camera_matrix()),
                          lens.distortion(), projected);
        for (std::size_t k = 0; k < object.size(); ++k) {
            // Checks the view's own corners against OpenCV to a millionth of a pixel first, so a
            // larger error later comes from the drawn image or the detection.
            ASSERT_LT(cv::norm(projected[k] - view.corners[k]), 1e-6) << "view " << i;
        }
        cv::Mat grey;
        cv::cvtColor(view.image, grey, cv::COLOR_BGR2GRAY);
        std::vector<cv::Point2f> found;
        ASSERT_TRUE(cv::findChessboardCorners(grey, board.inner_corners, found)) << "view " << i;
        // Refines the corners within an 11 x 11 window (5 pixels to each side) with no excluded
        // centre, stopping after 40 rounds or once a step is below 0.001 pixel.
        cv::cornerSubPix(grey, found, {5, 5}, {-1, -1},
                         {cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 40, 0.001});
        // The detector may start from either end of the board: pair each
        // found corner with the true one nearest to it.
        std::vector<cv::Point3f> matched;
        for (const cv::Point2f& f : found) {
            std::size_t best = 0;
            for (std::size_t k = 1; k < projected.size(); ++k) {
                if (cv::norm(cv::Point2d(f) - projected[k]) <
                    cv::norm(cv::Point2d(f) - projected[best])) {
                    best = k;
                }
            }
            worst = std::max(worst, cv::norm(cv::Point2d(f) - projected[best]));
            // The index of the nearest projected corner also selects its board point, because
            // `projected` was computed from the same list in the same order. If detection began at
            // the far end, the first found corner simply pairs with the last board point.
            matched.push_back(object[best]);
        }
        object_views.push_back(matched);
        image_views.push_back(found);
    }
    EXPECT_LT(worst, 0.35);

    cv::Mat matrix, distortion;
    std::vector<cv::Mat> rvecs, tvecs;
    // k3 is held at zero because the lens is given only k1 and k2; left free, it could trade off
    // against them and pull k1 away from the value checked below.
    const double rms = cv::calibrateCamera(object_views, image_views, lens.size, matrix, distortion,
                                           rvecs, tvecs, cv::CALIB_FIX_K3);
    EXPECT_LT(rms, 0.2);
    EXPECT_NEAR(matrix.at<double>(0, 0), lens.focal_px, 0.01 * lens.focal_px);
    EXPECT_NEAR(matrix.at<double>(0, 2), lens.principal.x, 5.0);
    EXPECT_NEAR(distortion.at<double>(0), lens.k1, 0.02);
}

// Each case alters a fresh default set that is itself accepted, so the refusal must come from the
// change. The validator has to name the cause in its message, and the constructor has to throw for
// the same parameters.
TEST(CameraSceneParams, RefusesWhatNoCameraCouldSee) {
    const struct {
        const char* name;
        std::function<void(CameraSceneParams&)> change;
        const char* message_part;
    } cases[] = {
        {"yaw", [](CameraSceneParams& p) { p.yaw_deg = 70; }, "yaw"},
        {"k1", [](CameraSceneParams& p) { p.k1 = 0.6; }, "k1"},
        {"version", [](CameraSceneParams& p) { p.qr_version = 5; }, "QR version"},
        {"jpeg", [](CameraSceneParams& p) { p.jpeg_quality = 3; }, "JPEG quality"},
        {"depth", [](CameraSceneParams& p) { p.needle.depth_mm = 41; }, "depth"},
        {"shaft", [](CameraSceneParams& p) { p.shaft_length_mm = 45; }, "shaft length"},
        {"distance", [](CameraSceneParams& p) { p.distance_mm = 20; }, "camera distance"},
        {"too large", [](CameraSceneParams& p) { p.px_per_mm = 12; }, "outside the frame"},
        {"below the block",
         [](CameraSceneParams& p) {
             p.pitch_deg = -25;
             p.block_front_mm = 190;
         },
         "inside or behind the block"},
    };
    EXPECT_EQ(validate_camera_scene_params(CameraSceneParams{}), std::nullopt);
    for (const auto& c : cases) {
        CameraSceneParams p;
        c.change(p);
        const auto error = validate_camera_scene_params(p);
        // Stops here when there is no error, because the next check dereferences it.
        ASSERT_TRUE(error.has_value()) << c.name;
        EXPECT_NE(error->find(c.message_part), std::string::npos) << c.name << ": " << *error;
        EXPECT_THROW(CameraSceneRenderer{p}, std::invalid_argument) << c.name;
    }
}

TEST(CameraScene, AWideLensShowsItsBarrelBeyondTheImageCircleAndNoFoldedScene) {
    // Webcams of 95 to 105 degrees across the frame, whose radial model
    // turns back before the frame's corners.
    struct Lens {
        double focal_px, k1;
    };
    for (const Lens lens : {Lens{500, -0.12}, Lens{500, -0.15}, Lens{600, -0.2}}) {
        CameraSceneParams p = clean_scene();
        p.focal_px = lens.focal_px;
        p.k1 = lens.k1;
        p.px_per_mm = 4.5;
        const PinholeCamera camera = p.camera();
        const double fold = camera.fold_radius();
        // The distorted radius r(1 + k1 r²) stops growing where its derivative 1 + 3 k1 r² is
        // zero. For k1 = -0.12 that is r = 1.667, which lands 1.667 x 0.667 x 500 = 556 pixels
        // from the principal point; farther out no ray arrives.
        ASSERT_NEAR(fold, std::sqrt(-1.0 / (3.0 * lens.k1)), 1e-12);
        const cv::Point2d corner(p.width - 1, p.height - 1);
        // Makes sure the lens really has an unseen corner; otherwise the walk below would never
        // meet the circle's edge.
        ASSERT_FALSE(camera.sees(corner)) << lens.focal_px << " " << lens.k1;
        // Out along the diagonal each pixel's ray lies farther off the axis
        // than the last, up to the fold: no ray comes back.
        double last = 0.0;
        for (double t = 0.0; t <= 1.0; t += 0.001) {
            const cv::Point2d pixel = camera.principal + (corner - camera.principal) * t;
            if (!camera.sees(pixel)) break;
            const double r = cv::norm(camera.undistort_normalised(pixel));
            // The small allowance lets the first sample pass: at t = 0 both r and `last` are zero.
            ASSERT_GT(r, last - 1e-12) << "t " << t;
            ASSERT_LT(r, fold + 1e-9) << "t " << t;
            // Distorts the recovered ray again and expects the starting pixel distance. With focal
            // length 500 and k1 = -0.12, r = 1 gives 0.88 x 500 = 440 pixels.
            const double radial = 1.0 + lens.k1 * r * r;
            EXPECT_NEAR(r * radial * lens.focal_px, cv::norm(pixel - camera.principal), 1e-6);
            last = r;
        }
        // Beyond the circle the frame is black; the ground truth is as before.
        CameraSceneTruth t;
        const cv::Mat frame = CameraSceneRenderer(p).render(0, &t);
        for (const cv::Point at :
             {cv::Point(0, 0), cv::Point(p.width - 3, 0), cv::Point(0, p.height - 3),
              cv::Point(p.width - 3, p.height - 3)}) {
            EXPECT_EQ(cv::norm(frame(cv::Rect(at, cv::Size(3, 3))), cv::NORM_INF), 0.0) << at;
        }
        EXPECT_LT(cv::norm(t.insert - camera.project(t.insert_mm)), 1e-9);
    }
}

TEST(CameraScene, ChessboardViewsThroughAWideLensStillCalibrate) {
    PinholeCamera lens = clean_scene().camera();
    lens.focal_px = 500;
    // Pixel centres sit at whole numbers, so the middle of a frame 1280 wide is 639.5, not 640.
    lens.principal = cv::Point2d((lens.size.width - 1) / 2.0, (lens.size.height - 1) / 2.0);
    lens.k1 = -0.15;
    ChessboardParams board;
    const std::vector<cv::Point3f> object = chessboard_object_points(board);
    std::vector<std::vector<cv::Point3f>> object_views;
    std::vector<std::vector<cv::Point2f>> image_views;
    for (int i = 0; i < 8; ++i) {
        const ChessboardView view = render_chessboard_view(lens, board, i);
        cv::Mat grey;
        cv::cvtColor(view.image, grey, cv::COLOR_BGR2GRAY);
        std::vector<cv::Point2f> found;
        // A view whose board is not found is skipped here instead of failing the test; the count
        // after the loop requires at least five of the eight.
        if (!cv::findChessboardCorners(grey, board.inner_corners, found)) continue;
        cv::cornerSubPix(grey, found, {5, 5}, {-1, -1},
                         {cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 40, 0.001});
        std::vector<cv::Point3f> matched;
        for (const cv::Point2f& f : found) {
            std::size_t best = 0;
            // Pairs with the view's own corners directly, since the earlier chessboard test
            // already compares such corners with OpenCV's projection.
            for (std::size_t k = 1; k < view.corners.size(); ++k) {
                if (cv::norm(cv::Point2d(f) - view.corners[k]) <
                    cv::norm(cv::Point2d(f) - view.corners[best])) {
                    best = k;
                }
            }
            matched.push_back(object[best]);
        }
        // Both lists grow together, only for views that were found, as calibrateCamera needs the
        // same number of views and of points per view in each.
        object_views.push_back(matched);
        image_views.push_back(found);
    }
    ASSERT_GE(image_views.size(), 5u);
    cv::Mat matrix, distortion;
    std::vector<cv::Mat> rvecs, tvecs;
    const double rms = cv::calibrateCamera(object_views, image_views, lens.size, matrix, distortion,
                                           rvecs, tvecs, cv::CALIB_FIX_K3);
    EXPECT_LT(rms, 0.3);
    // Allows 2 %, so 490 to 510 pixels for a focal length of 500; k1 may lie between -0.18 and
    // -0.12.
    EXPECT_NEAR(matrix.at<double>(0, 0), lens.focal_px, 0.02 * lens.focal_px);
    EXPECT_NEAR(distortion.at<double>(0), lens.k1, 0.03);
}
