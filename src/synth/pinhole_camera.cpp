/*
 * Maps between world points, pixels and rays for a camera with radial distortion. Projection moves
 * a point into camera coordinates, divides by depth and scales it by a polynomial in the squared
 * radius. The way back has no closed form here, so it is iterated, with the radius where the
 * polynomial stops growing marking the limit of what can be inverted. Renderers that need many
 * rays compute the inverse once for each pixel centre and interpolate from that grid.
 */
#include "synth/pinhole_camera.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <opencv2/calib3d.hpp>

namespace {

double radians(double deg) { return deg * std::numbers::pi / 180.0; }

// Fixed-point steps of the lens inversion. Radial distortion up to |k1| = 0.3
// across a frame 1.3 focal lengths wide contracts by a factor of at most 0.4
// a step, so this leaves far less than a thousandth of a pixel.
constexpr int UNDISTORT_STEPS = 30;
// Halvings of the bracket [0, fold radius] where the steps above crawl:
// close to the fold they contract by a factor near 1.
constexpr int BISECTION_STEPS = 80;

}  // namespace

// Builds the camera's axes from the viewing direction. The distance must not be zero, and the
// pitch must stay away from 90 degrees either way, where the view runs along the vertical and the
// cross product gives no direction for right.
PinholeCamera PinholeCamera::looking_at(cv::Size size, double focal_px, const cv::Vec3d& target,
                                        double distance, double yaw_deg, double pitch_deg,
                                        double roll_deg) {
    PinholeCamera camera;
    camera.size = size;
    camera.focal_px = focal_px;
    // Pixel centres are at integers, so the middle of a 640 px row is 319.5, between pixels 319
    // and 320.
    camera.principal = cv::Point2d((size.width - 1) / 2.0, (size.height - 1) / 2.0);
    const double yaw = radians(yaw_deg);
    const double pitch = radians(pitch_deg);
    const cv::Vec3d offset(std::sin(yaw) * std::cos(pitch), std::sin(pitch),
                           std::cos(yaw) * std::cos(pitch));
    const cv::Vec3d centre = target + offset * distance;
    const cv::Vec3d forward = cv::normalize(target - centre);
    const cv::Vec3d right = cv::normalize(forward.cross(cv::Vec3d(0, 1, 0)));
    const cv::Vec3d down = forward.cross(right);
    const double roll = radians(roll_deg);
    // Turning the camera anticlockwise about its axis turns the picture clockwise.
    const cv::Vec3d r = right * std::cos(roll) - down * std::sin(roll);
    const cv::Vec3d d = right * std::sin(roll) + down * std::cos(roll);
    // The rows are the camera's right, down and forward axes in world coordinates, so the product
    // with a world vector gives its components along them.
    camera.rotation =
        cv::Matx33d(r[0], r[1], r[2], d[0], d[1], d[2], forward[0], forward[1], forward[2]);
    camera.translation = -(camera.rotation * centre);
    return camera;
}

cv::Matx33d PinholeCamera::camera_matrix() const {
    return {focal_px, 0, principal.x, 0, focal_px, principal.y, 0, 0, 1};
}

cv::Mat PinholeCamera::distortion() const { return (cv::Mat_<double>(1, 5) << k1, k2, 0, 0, 0); }

// Solves rotation * x + translation = 0; the transpose serves as the inverse only while rotation
// is orthonormal.
cv::Vec3d PinholeCamera::position() const { return -(rotation.t() * translation); }

cv::Vec3d PinholeCamera::rotation_vector() const {
    cv::Vec3d rvec;
    cv::Rodrigues(cv::Mat(rotation), rvec);
    return rvec;
}

cv::Vec3d PinholeCamera::to_camera(const cv::Vec3d& world) const {
    return rotation * world + translation;
}

// With k1 = -0.1, k2 = 0 and a focal length of 1000, the point (0.5, 0, 1) has r2 = 0.25 and
// radial 0.975, so it lands 487.5 px right of the principal point instead of 500.
cv::Point2d PinholeCamera::project_camera(const cv::Vec3d& p) const {
    const double x = p[0] / p[2];
    const double y = p[1] / p[2];
    const double r2 = x * x + y * y;
    const double radial = 1.0 + k1 * r2 + k2 * r2 * r2;
    return {principal.x + focal_px * x * radial, principal.y + focal_px * y * radial};
}

cv::Point2d PinholeCamera::project(const cv::Vec3d& world) const {
    return project_camera(to_camera(world));
}

std::vector<cv::Point2d> PinholeCamera::project(const std::vector<cv::Vec3d>& world) const {
    std::vector<cv::Point2d> pixels;
    pixels.reserve(world.size());
    for (const cv::Vec3d& p : world) pixels.push_back(project(p));
    return pixels;
}

double PinholeCamera::fold_radius() const {
    // d r_d / d r = 1 + 3 k1 s + 5 k2 s^2 with s = r^2: its first positive root.
    const double a = 5.0 * k2, b = 3.0 * k1;
    double s = std::numeric_limits<double>::infinity();
    if (a == 0.0) {
        if (b < 0.0) s = -1.0 / b;
    } else {
        // A negative discriminant means the slope never reaches zero, so s stays infinite. When
        // both roots are positive the smaller counts, since growth from the centre stops there
        // first.
        const double disc = b * b - 4.0 * a;
        if (disc >= 0.0) {
            for (const double root :
                 {(-b - std::sqrt(disc)) / (2.0 * a), (-b + std::sqrt(disc)) / (2.0 * a)}) {
                if (root > 0.0) s = std::min(s, root);
            }
        }
    }
    return std::sqrt(s);
}

bool PinholeCamera::sees(const cv::Point2d& pixel) const {
    const double fold = fold_radius();
    if (!std::isfinite(fold)) return true;
    const double rd = std::hypot(pixel.x - principal.x, pixel.y - principal.y) / focal_px;
    // Compares distorted radii. For k1 = -0.3 and k2 = 0, the fold is at sqrt(1 / 0.9) = 1.054 and
    // its picture at 1.054 * 0.667 = 0.703, so a focal length of 1000 gives a circle of about 703
    // px.
    return rd < fold * (1.0 + k1 * fold * fold + k2 * fold * fold * fold * fold);
}

cv::Point2d PinholeCamera::undistort_normalised(const cv::Point2d& pixel) const {
    const double xd = (pixel.x - principal.x) / focal_px;
    const double yd = (pixel.y - principal.y) / focal_px;
    double x = xd, y = yd;
    if (k1 == 0.0 && k2 == 0.0) return {x, y};
    const double rd = std::hypot(xd, yd);
    const double fold = fold_radius();
    auto distorted_radius = [&](double r) { return r * (1.0 + k1 * r * r + k2 * r * r * r * r); };
    if (std::isfinite(fold) && !sees(pixel)) {
        // Beyond the image circle the model has no inverse; iterating it
        // there swirls the scene round the frame's corners.
        return {xd / rd * fold, yd / rd * fold};
    }
    // Each step divides the distorted point by the scale at the current guess. With k1 = -0.1, a
    // distorted 0.4875 moves to 0.4994 in the first step, on its way to 0.5.
    for (int i = 0; i < UNDISTORT_STEPS; ++i) {
        const double r2 = x * x + y * y;
        const double radial = 1.0 + k1 * r2 + k2 * r2 * r2;
        const double step = std::abs(xd / radial - x) + std::abs(yd / radial - y);
        x = xd / radial;
        y = yd / radial;
        if (step < 1e-13) return {x, y};
    }
    // Without a finite fold there is no bracket to halve, so the last iterate stands; a zero
    // radius would divide by zero below.
    if (!std::isfinite(fold) || rd == 0.0) return {x, y};
    // Near the fold: the radius on the growing branch, by halving.
    double lo = 0.0, hi = fold;
    // Halving works because the distorted radius grows all the way from 0 to the fold, and the
    // test above has ensured that rd lies below its value there.
    for (int i = 0; i < BISECTION_STEPS; ++i) {
        const double mid = (lo + hi) / 2.0;
        (distorted_radius(mid) < rd ? lo : hi) = mid;
    }
    const double r = (lo + hi) / 2.0;
    return {xd / rd * r, yd / rd * r};
}

cv::Mat PinholeCamera::undistortion_grid() const {
    cv::Mat grid(size, CV_64FC2);
    // Rows can be computed in parallel because each is written by one task and the camera is only
    // read.
    cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            auto* row = grid.ptr<cv::Vec2d>(y);
            for (int x = 0; x < size.width; ++x) {
                const cv::Point2d n = undistort_normalised({double(x), double(y)});
                row[x] = {n.x, n.y};
            }
        }
    });
    return grid;
}

// Needs a grid of at least two rows and two columns, with `at` inside it. The last column and row
// have no next neighbour, so they take the previous one, and the sign is flipped to keep the slope
// per increasing pixel. The direction has z = 1 and is not normalised.
cv::Vec3d PinholeCamera::ray_in_grid(const cv::Mat& grid, cv::Point at, cv::Point2d offset) {
    const int xn = at.x + 1 < grid.cols ? at.x + 1 : at.x - 1;
    const int yn = at.y + 1 < grid.rows ? at.y + 1 : at.y - 1;
    const cv::Vec2d c = grid.at<cv::Vec2d>(at.y, at.x);
    const cv::Vec2d gx = (grid.at<cv::Vec2d>(at.y, xn) - c) * (xn > at.x ? 1.0 : -1.0);
    const cv::Vec2d gy = (grid.at<cv::Vec2d>(yn, at.x) - c) * (yn > at.y ? 1.0 : -1.0);
    const cv::Vec2d n = c + gx * offset.x + gy * offset.y;
    return {n[0], n[1], 1.0};
}
