#include "detector/marker_plane.h"

#include <array>
#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "detector/detector_config.h"
#include "detector/homography.h"

namespace {

constexpr double FINDER_INSET_MODULES = 3.5;
// The right card's place converges within a few hundredths of a millimetre
// after two or three rounds; the rest is margin.
constexpr int OFFSET_ROUNDS = 6;

double module_px(const CodeScale& code) {
    return code.px_per_mm * DetectorConfig::QR_SIZE_MM / std::max(1, code.modules);
}

cv::Matx33d affine_of(const CodeScale& code) {
    const std::vector<cv::Point2d> mm = finder_points_mm(code);
    const std::array<cv::Point2f, 3> src = {cv::Point2f(mm[0]), cv::Point2f(mm[1]),
                                            cv::Point2f(mm[2])};
    const std::array<cv::Point2f, 3> dst = {
        cv::Point2f(code.finders[0]), cv::Point2f(code.finders[1]), cv::Point2f(code.finders[2])};
    const cv::Mat a = cv::getAffineTransform(src.data(), dst.data());
    return {a.at<double>(0, 0),
            a.at<double>(0, 1),
            a.at<double>(0, 2),
            a.at<double>(1, 0),
            a.at<double>(1, 1),
            a.at<double>(1, 2),
            0.0,
            0.0,
            1.0};
}

MarkerPlane with_homography(const cv::Matx33d& h, cv::Point2d right_origin, double px_per_mm) {
    MarkerPlane plane;
    plane.to_image = h;
    plane.to_plane = h.inv();
    plane.right_origin_mm = right_origin;
    plane.px_per_mm = px_per_mm;
    return plane;
}

// A similarity that moves the points' centroid to the origin and their mean
// distance from it to sqrt(2), which keeps the linear fit well conditioned.
cv::Matx33d normalising(const std::vector<cv::Point2d>& points) {
    cv::Point2d c(0, 0);
    for (const cv::Point2d& p : points) c += p;
    c /= static_cast<double>(points.size());
    double spread = 0;
    for (const cv::Point2d& p : points) spread += cv::norm(p - c);
    spread /= static_cast<double>(points.size());
    const double k = std::sqrt(2.0) / std::max(1e-9, spread);
    return {k, 0, -k * c.x, 0, k, -k * c.y, 0, 0, 1};
}

std::optional<cv::Point2d> linear_right_origin(const std::vector<cv::Point2d>& left_mm,
                                               const std::vector<cv::Point2d>& right_mm,
                                               const std::vector<cv::Point2d>& image) {
    std::vector<cv::Point2d> cards(left_mm);
    cards.insert(cards.end(), right_mm.begin(), right_mm.end());
    const cv::Matx33d tp = normalising(cards);
    const cv::Matx33d ti = normalising(image);
    // Unknowns: the shared columns (a11 a21 a31 a12 a22 a32), the left
    // card's third column (b) and the right card's (g).
    cv::Mat a = cv::Mat::zeros(2 * static_cast<int>(image.size()), 12, CV_64F);
    for (std::size_t k = 0; k < image.size(); ++k) {
        const cv::Point2d p = apply_homography(tp, cards[k]);
        const cv::Point2d q = apply_homography(ti, image[k]);
        const int third = k < left_mm.size() ? 6 : 9;
        double* ru = a.ptr<double>(2 * static_cast<int>(k));
        double* rv = a.ptr<double>(2 * static_cast<int>(k) + 1);
        ru[0] = -p.x, ru[3] = -p.y, ru[2] = q.x * p.x, ru[5] = q.x * p.y;
        ru[third] = -1, ru[third + 2] = q.x;
        rv[1] = -p.x, rv[4] = -p.y, rv[2] = q.y * p.x, rv[5] = q.y * p.y;
        rv[third + 1] = -1, rv[third + 2] = q.y;
    }
    cv::Mat z;
    cv::SVD::solveZ(a, z);
    const double* v = z.ptr<double>();
    const cv::Matx33d hl(v[0], v[3], v[6], v[1], v[4], v[7], v[2], v[5], v[8]);
    const cv::Matx33d hr(v[0], v[3], v[9], v[1], v[4], v[10], v[2], v[5], v[11]);
    const cv::Matx33d left_view = ti.inv() * hl * tp;
    const cv::Matx33d right_view = ti.inv() * hr * tp;
    if (std::abs(cv::determinant(left_view)) < 1e-12) return std::nullopt;
    // The right card's view is the left one's after a move by its place.
    const cv::Matx33d move = left_view.inv() * right_view;
    if (std::abs(move(2, 2)) < 1e-12) return std::nullopt;
    return cv::Point2d(move(0, 2) / move(2, 2), move(1, 2) / move(2, 2));
}

}  // namespace

cv::Point2d MarkerPlane::image_of(cv::Point2d mm) const { return apply_homography(to_image, mm); }

cv::Point2d MarkerPlane::plane_of(cv::Point2d px) const { return apply_homography(to_plane, px); }

std::vector<cv::Point2d> finder_points_mm(const CodeScale& code) {
    const double size = DetectorConfig::QR_SIZE_MM;
    const double inset = FINDER_INSET_MODULES * size / std::max(1, code.modules);
    const std::array<cv::Point2d, 4> at_corner = {
        cv::Point2d(inset, inset), cv::Point2d(size - inset, inset),
        cv::Point2d(size - inset, size - inset), cv::Point2d(inset, size - inset)};
    std::vector<cv::Point2d> out;
    for (int corner : code.corners) out.push_back(at_corner[static_cast<std::size_t>(corner & 3)]);
    return out;
}

std::optional<TwoCardFit> fit_two_cards(const std::vector<cv::Point2d>& left_mm,
                                        const std::vector<cv::Point2d>& left_px,
                                        const std::vector<cv::Point2d>& right_mm,
                                        const std::vector<cv::Point2d>& right_px) {
    if (left_mm.size() != left_px.size() || right_mm.size() != right_px.size() ||
        left_mm.size() < 3 || right_mm.size() < 2) {
        return std::nullopt;
    }
    std::vector<cv::Point2d> image(left_px);
    image.insert(image.end(), right_px.begin(), right_px.end());

    // A first place for the right card from a linear fit in which both cards
    // share the homography's first two columns and each has its own third
    // (the right card's is the left one's moved by the unknown place); then
    // rounds of one homography through all the points and the right card
    // moved to where it sees it.
    std::optional<cv::Point2d> first = linear_right_origin(left_mm, right_mm, image);
    if (!first) return std::nullopt;
    cv::Point2d origin = *first;
    cv::Matx33d h;
    for (int round = 0; round < OFFSET_ROUNDS; ++round) {
        std::vector<cv::Point2d> plane(left_mm);
        for (const cv::Point2d& p : right_mm) plane.push_back(p + origin);
        const cv::Mat found = cv::findHomography(plane, image, 0);
        if (found.empty()) return std::nullopt;
        h = cv::Matx33d(found);
        const cv::Matx33d inverse = h.inv();
        cv::Point2d next(0, 0);
        for (std::size_t k = 0; k < right_mm.size(); ++k) {
            next += apply_homography(inverse, right_px[k]) - right_mm[k];
        }
        origin = next / static_cast<double>(right_mm.size());
    }
    return TwoCardFit{h, origin};
}

std::optional<MarkerPlane> fit_marker_plane(const CodeScale& left, const CodeScale& right) {
    const std::optional<TwoCardFit> fit =
        fit_two_cards(finder_points_mm(left), {left.finders.begin(), left.finders.end()},
                      finder_points_mm(right), {right.finders.begin(), right.finders.end()});
    if (!fit) return std::nullopt;
    MarkerPlane out =
        with_homography(fit->to_image, fit->right_origin, (left.px_per_mm + right.px_per_mm) / 2.0);
    out.residual_modules = std::sqrt((std::pow(code_residual_modules(out, left, true), 2) +
                                      std::pow(code_residual_modules(out, right, false), 2)) /
                                     2.0);
    return out;
}

MarkerPlane single_code_plane(const CodeScale& code, bool is_left, cv::Point2d other_corner_px) {
    cv::Matx33d h = affine_of(code);
    const cv::Point2d other = apply_homography(h.inv(), other_corner_px);
    // The plane's origin is the left card's corner; seen from the right
    // card, that is where the left box's corner falls.
    const cv::Point2d right_origin = is_left ? other : -other;
    if (!is_left) h = h * cv::Matx33d(1, 0, -right_origin.x, 0, 1, -right_origin.y, 0, 0, 1);
    return with_homography(h, right_origin, code.px_per_mm);
}

double code_residual_modules(const MarkerPlane& plane, const CodeScale& code, bool is_left) {
    const std::vector<cv::Point2d> mm = finder_points_mm(code);
    const cv::Point2d shift = is_left ? cv::Point2d(0, 0) : plane.right_origin_mm;
    double sum = 0;
    for (int k = 0; k < 3; ++k) {
        const cv::Point2d d = plane.image_of(mm[static_cast<std::size_t>(k)] + shift) -
                              code.finders[static_cast<std::size_t>(k)];
        sum += d.dot(d);
    }
    return std::sqrt(sum / 3.0) / std::max(1e-9, module_px(code));
}

CodeScale through_lens(const CodeScale& code, const LensModel& lens) {
    CodeScale out = code;
    double before = 0, after = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        out.finders[k] = lens.undistort(code.finders[k]);
        const std::size_t next = (k + 1) % 3;
        before += cv::norm(code.finders[next] - code.finders[k]);
    }
    for (std::size_t k = 0; k < 3; ++k)
        after += cv::norm(out.finders[(k + 1) % 3] - out.finders[k]);
    if (before > 0) out.px_per_mm = code.px_per_mm * after / before;
    return out;
}
