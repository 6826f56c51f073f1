/*
 * Renders synthetic photographs of a chessboard together with the pose and projected corners that
 * produced them. A view number and seed give a rotation and an aim point; these place the board in
 * camera coordinates, and that one pose serves both the exact corners and the picture. The picture
 * is made backwards: rays from the camera's undistortion grid are intersected with the board's
 * plane and coloured by what they meet. Blur, noise and conversion to 8 bits follow in that order,
 * and leave the reported corners untouched.
 */
#include "synth/chessboard_views.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "synth/seeded_bits.h"

namespace {

constexpr int BOARD_SUPERSAMPLE = 4;
const cv::Vec3d BOARD_PAPER(228.0, 232.0, 235.0);
const cv::Vec3d BOARD_INK(30.0, 30.0, 32.0);
const cv::Vec3d BOARD_SURROUNDINGS(60.0, 58.0, 55.0);
// How much of the frame's width the board spans, and how far its centre
// wanders from the frame's centre, as shares of the frame.
constexpr double BOARD_SPAN = 0.5;
constexpr double BOARD_WANDER = 0.22;
constexpr double MAX_TILT_DEG = 30.0;
constexpr double MAX_TURN_DEG = 15.0;

// Uniform in [-1, 1], the same on every platform.
double symmetric(std::uint64_t& state) {
    // The shift keeps 53 bits, as many as a double holds exactly; dividing by 2^52 gives [0, 2)
    // and the subtraction moves that to [-1, 1).
    return static_cast<double>(splitmix64(state) >> 11) / static_cast<double>(1ULL << 52) - 1.0;
}

double board_radians(double deg) { return deg * std::numbers::pi / 180.0; }

}  // namespace

// Point (r, c) lands at index r * width + c: on the default 9 by 6 board, r = 1 and c = 2 give
// index 11 at (40, 20, 0). The renderer projects this same list, so object points and view corners
// pair up by index.
std::vector<cv::Point3f> chessboard_object_points(const ChessboardParams& board) {
    std::vector<cv::Point3f> points;
    for (int r = 0; r < board.inner_corners.height; ++r) {
        for (int c = 0; c < board.inner_corners.width; ++c) {
            points.emplace_back(static_cast<float>(c * board.square_mm),
                                static_cast<float>(r * board.square_mm), 0.0f);
        }
    }
    return points;
}

ChessboardView render_chessboard_view(const PinholeCamera& camera, const ChessboardParams& board,
                                      int index) {
    // The large multiplier keeps neighbouring pairs apart: a plain sum would give seed 1, view 1
    // and seed 2, view 0 the same state. Unsigned arithmetic wraps, so overflow is harmless.
    std::uint64_t state = board.seed * 0xD1342543DE82EF95ULL + static_cast<std::uint64_t>(index);
    splitmix64(state);
    const double s = board.square_mm;
    const double board_w = (board.inner_corners.width - 1) * s;
    const double board_h = (board.inner_corners.height - 1) * s;
    const cv::Size size = camera.size;

    // Tilted and turned about its own centre, then placed so that the centre
    // falls at a wandering point of the frame at the distance that gives the
    // wanted span.
    const double tilt_x = board_radians(MAX_TILT_DEG * symmetric(state));
    const double tilt_y = board_radians(MAX_TILT_DEG * symmetric(state));
    const double turn = board_radians(MAX_TURN_DEG * symmetric(state));
    const cv::Matx33d rx(1, 0, 0, 0, std::cos(tilt_x), -std::sin(tilt_x), 0, std::sin(tilt_x),
                         std::cos(tilt_x));
    const cv::Matx33d ry(std::cos(tilt_y), 0, std::sin(tilt_y), 0, 1, 0, -std::sin(tilt_y), 0,
                         std::cos(tilt_y));
    const cv::Matx33d rz(std::cos(turn), -std::sin(turn), 0, std::sin(turn), std::cos(turn), 0, 0,
                         0, 1);
    const cv::Matx33d rotation = rx * ry * rz;
    // Similar triangles, counting the outer squares: the default board is 160 + 40 = 200 mm wide,
    // so a 1000 px focal length and a 1000 px frame give 1000 * 200 / 500 = 400 mm, where 200 mm
    // covers 500 px.
    const double distance = camera.focal_px * (board_w + 2 * s) / (BOARD_SPAN * size.width);
    const cv::Point2d aim(BOARD_WANDER * size.width * symmetric(state),
                          BOARD_WANDER * size.height * symmetric(state));
    const cv::Vec3d centre(aim.x / camera.focal_px * distance, aim.y / camera.focal_px * distance,
                           distance);
    // Solves rotation * middle + translation = centre, because the board's origin is its first
    // inner corner and not its middle.
    const cv::Vec3d translation = centre - rotation * cv::Vec3d(board_w / 2, board_h / 2, 0);

    ChessboardView view;
    cv::Rodrigues(cv::Mat(rotation), view.rvec);
    view.tvec = translation;
    for (const cv::Point3f& p : chessboard_object_points(board)) {
        view.corners.push_back(
            camera.project_camera(rotation * cv::Vec3d(p.x, p.y, p.z) + translation));
    }

    // The rotation's third column is the board's z axis in camera coordinates; its dot product
    // with a point of the plane is the same everywhere on the board.
    const cv::Vec3d normal(rotation(0, 2), rotation(1, 2), rotation(2, 2));
    const double plane = normal.dot(translation);
    const cv::Matx33d to_board = rotation.t();
    const int cols = board.inner_corners.width + 1;
    const int rows = board.inner_corners.height + 1;
    // What a ray meets: 0 the surroundings, 1 paper, 2 ink.
    const auto trace = [&](const cv::Vec3d& dir) {
        const double along = normal.dot(dir);
        if (std::abs(along) < 1e-9) return 0;
        const cv::Vec3d local = to_board * (dir * (plane / along) - translation);
        // Squares run one beyond the outer corners, with a white margin of
        // one square round them.
        const int col = static_cast<int>(std::floor(local[0] / s)) + 1;
        const int row = static_cast<int>(std::floor(local[1] / s)) + 1;
        if (col < -1 || row < -1 || col > cols || row > rows) return 0;
        const bool square = col >= 0 && row >= 0 && col < cols && row < rows;
        return square && (col + row) % 2 == 0 ? 2 : 1;
    };
    const cv::Vec3d colours[] = {BOARD_SURROUNDINGS, BOARD_PAPER, BOARD_INK};
    const cv::Mat grid = camera.undistortion_grid();
    // A ray through every pixel corner; only pixels whose corners disagree
    // are supersampled.
    cv::Mat corner(size.height + 1, size.width + 1, CV_8UC1);
    for (int j = 0; j <= size.height; ++j) {
        for (int i = 0; i <= size.width; ++i) {
            // Entry (j, i) is the top left corner of pixel (i, j). The last row and column have no
            // pixel of their own, so they use the opposite edge of the last pixel: in a 640 px
            // row, i = 640 is pixel 639 at +0.5.
            corner.at<uchar>(j, i) = static_cast<uchar>(trace(PinholeCamera::ray_in_grid(
                grid, {std::min(i, size.width - 1), std::min(j, size.height - 1)},
                {i < size.width ? -0.5 : 0.5, j < size.height ? -0.5 : 0.5})));
        }
    }
    cv::Mat picture(size, CV_32FC3);
    for (int y = 0; y < size.height; ++y) {
        auto* out = picture.ptr<cv::Vec3f>(y);
        for (int x = 0; x < size.width; ++x) {
            if (!camera.sees({double(x), double(y)})) {
                out[x] = cv::Vec3f(0.0f, 0.0f, 0.0f);  // the lens barrel, past the image circle
                continue;
            }
            const uchar what = corner.at<uchar>(y, x);
            if (corner.at<uchar>(y, x + 1) == what && corner.at<uchar>(y + 1, x) == what &&
                corner.at<uchar>(y + 1, x + 1) == what) {
                out[x] = cv::Vec3f(colours[what]);
                continue;
            }
            cv::Vec3d sum(0, 0, 0);
            for (int sy = 0; sy < BOARD_SUPERSAMPLE; ++sy) {
                for (int sx = 0; sx < BOARD_SUPERSAMPLE; ++sx) {
                    // Four samples a side fall at -0.375, -0.125, 0.125 and 0.375 of a pixel,
                    // evenly spread about its centre.
                    sum += colours[trace(
                        PinholeCamera::ray_in_grid(grid, {x, y},
                                                   {(sx + 0.5) / BOARD_SUPERSAMPLE - 0.5,
                                                    (sy + 0.5) / BOARD_SUPERSAMPLE - 0.5}))];
                }
            }
            out[x] = cv::Vec3f(sum / double(BOARD_SUPERSAMPLE * BOARD_SUPERSAMPLE));
        }
    }
    // Blurring comes before the noise, which would otherwise be smoothed and correlated between
    // pixels. The zero kernel size makes OpenCV derive it from sigma, which must then be positive.
    if (board.blur_sigma > 0) {
        cv::GaussianBlur(picture, picture, cv::Size(0, 0), board.blur_sigma);
    }
    if (board.noise_sigma > 0) {
        cv::Mat noise(size, CV_32FC3);
        cv::RNG(board.seed * 31 + static_cast<std::uint64_t>(index))
            .fill(noise, cv::RNG::NORMAL, 0.0, board.noise_sigma);
        picture += noise;
    }
    // Until here the values are floats, so noise may push them below 0 or above 255; the
    // conversion rounds and saturates them.
    picture.convertTo(view.image, CV_8UC3);
    return view;
}
