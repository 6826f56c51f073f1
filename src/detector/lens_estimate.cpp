#include "detector/lens_estimate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include <opencv2/imgproc.hpp>

#include "detector/detector_config.h"
#include "detector/homography.h"
#include "detector/marker_plane.h"
#include "detector/subpixel.h"

namespace {

constexpr int FINDER_SIDE_MODULES = 7;
// Edge points are taken along the middle of each finder edge, clear of its
// corners, where the edge across would pull the profile.
constexpr double EDGE_REACH_MODULES = 2.75;
constexpr double EDGE_STEP_MODULES = 0.5;
// The edge is looked for this far either side of where the code's finders
// put it: the next edge of the same sense is two modules inside.
constexpr double SEARCH_MODULES = 0.8;
constexpr double EDGE_PROFILE_STEP_PX = 0.5;
// A blurred step's steepest slope is its contrast over the blur's width; a
// motion blur of 8 px still leaves an eighth of it per pixel.
constexpr double LEAST_SLOPE_SHARE = 0.08;
constexpr double LEAST_EDGE_CONTRAST = 20.0;
constexpr int LEAST_LINE_POINTS = 5;
constexpr int LEAST_EDGE_POINTS = 20;
// Coefficients (radii in half-diagonals) that any webcam's lens falls
// within: k = -0.45 is k1 = -0.25 of OpenCV's model at a focal length of
// 0.75 half-diagonals, a field of view of over 110 degrees across the diagonal.
constexpr double K_LOW = -0.45;
constexpr double K_HIGH = 0.3;
constexpr double K_SCAN_STEP = 0.05;
constexpr double K_TOLERANCE = 1e-4;
// How much more than the noise the coefficient must explain, in units of
// the residual variance: a likelihood-ratio test with one parameter at far
// beyond the usual significance, since edge points of one frame share some
// of their errors.
constexpr double SIGNIFICANCE = 30.0;
// A pooled coefficient that moves by less than this shifts no point of the
// frame by more than a few hundredths of a pixel, and keeps the lens's tables.
constexpr double K_STILL = 2e-4;

struct Radial {
    cv::Point2d centre;
    double scale = 1.0;  // pixels a unit of normalised radius
    double k = 0.0;

    // The undistorted point; no value where the lens folds (no radius maps
    // onto this one).
    std::optional<cv::Point2d> undistort(cv::Point2d p) const {
        const cv::Point2d q = (p - centre) / scale;
        const double rd = std::hypot(q.x, q.y);
        if (rd < 1e-12 || k == 0.0) return p;
        double ru = rd;
        for (int i = 0; i < 10; ++i) {
            const double slope = 1.0 + 3.0 * k * ru * ru;
            if (slope < 0.05) return std::nullopt;
            const double step = (ru + k * ru * ru * ru - rd) / slope;
            ru -= step;
            if (std::abs(step) < 1e-12) break;
        }
        return centre + q * (scale * ru / rd);
    }
};

Radial radial_of(cv::Size size, double k) {
    return {{(size.width - 1) / 2.0, (size.height - 1) / 2.0},
            0.5 * std::hypot(size.width, size.height),
            k};
}

std::optional<double> grey_at(const cv::Mat& gray, cv::Point2d p) {
    const int x = static_cast<int>(std::floor(p.x));
    const int y = static_cast<int>(std::floor(p.y));
    if (x < 0 || y < 0 || x + 1 >= gray.cols || y + 1 >= gray.rows) return std::nullopt;
    const double fx = p.x - x, fy = p.y - y;
    const uchar* r0 = gray.ptr<uchar>(y);
    const uchar* r1 = gray.ptr<uchar>(y + 1);
    return (1 - fy) * ((1 - fx) * r0[x] + fx * r0[x + 1]) +
           fy * ((1 - fx) * r1[x] + fx * r1[x + 1]);
}

// Where the brightness falls steepest walking from `from` along `dir` over
// `length` pixels: an edge from paper to ink, to a fraction of a pixel.
std::optional<cv::Point2d> falling_edge(const cv::Mat& gray, cv::Point2d from, cv::Point2d dir,
                                        double length) {
    std::vector<double> v;
    for (double s = 0; s <= length; s += EDGE_PROFILE_STEP_PX) {
        const std::optional<double> g = grey_at(gray, from + dir * s);
        if (!g) return std::nullopt;
        v.push_back(*g);
    }
    const int n = static_cast<int>(v.size());
    if (n < 7) return std::nullopt;
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    const double contrast = *hi - *lo;
    if (contrast < LEAST_EDGE_CONTRAST) return std::nullopt;
    // Slope per pixel at each sample (two samples a pixel apart).
    std::vector<double> slope(static_cast<std::size_t>(n), 0.0);
    for (int i = 1; i + 1 < n; ++i) slope[i] = v[i + 1] - v[i - 1];
    int best = 2;
    for (int i = 2; i + 2 < n; ++i) {
        if (slope[i] < slope[best]) best = i;
    }
    if (best < 2 || best + 2 >= n) return std::nullopt;
    if (-slope[best] < LEAST_SLOPE_SHARE * contrast) return std::nullopt;
    const double a = slope[best - 1], b = slope[best], c = slope[best + 1];
    const double curve = a - 2 * b + c;
    const double shift = std::abs(curve) > 1e-9 ? std::clamp(0.5 * (a - c) / curve, -0.5, 0.5) : 0;
    return from + dir * ((best + shift) * EDGE_PROFILE_STEP_PX);
}

// Total least squares line through the points: centroid, unit direction and
// the sum of squared distances from it.
struct FittedLine {
    cv::Point2d centre, dir;
    double sse = 0;
};

FittedLine fit_line(const std::vector<cv::Point2d>& pts) {
    cv::Point2d c(0, 0);
    for (const cv::Point2d& p : pts) c += p;
    c /= static_cast<double>(pts.size());
    double sxx = 0, syy = 0, sxy = 0;
    for (const cv::Point2d& p : pts) {
        const cv::Point2d d = p - c;
        sxx += d.x * d.x;
        syy += d.y * d.y;
        sxy += d.x * d.y;
    }
    const double theta = 0.5 * std::atan2(2 * sxy, sxx - syy);
    const cv::Point2d dir(std::cos(theta), std::sin(theta));
    const double tr = sxx + syy;
    const double disc = std::sqrt(std::max(0.0, (sxx - syy) * (sxx - syy) / 4 + sxy * sxy));
    return {c, dir, std::max(0.0, tr / 2 - disc)};
}

std::optional<cv::Point2d> intersect(const FittedLine& a, const FittedLine& b) {
    const double cross = a.dir.x * b.dir.y - a.dir.y * b.dir.x;
    if (std::abs(cross) < 1e-6) return std::nullopt;
    const cv::Point2d d = b.centre - a.centre;
    const double t = (d.x * b.dir.y - d.y * b.dir.x) / cross;
    return a.centre + a.dir * t;
}

struct CostParts {
    double sse = std::numeric_limits<double>::infinity();
    int dof = 0;
};

CostParts cost_parts(const CodeEdges& edges, cv::Size size, double k) {
    const Radial lens = radial_of(size, k);
    CostParts out;
    double sse = 0;
    int dof = 0;
    std::vector<FittedLine> fitted(edges.lines.size());
    std::vector<cv::Point2d> moved;
    for (std::size_t i = 0; i < edges.lines.size(); ++i) {
        moved.clear();
        for (const cv::Point2d& p : edges.lines[i].points) {
            const std::optional<cv::Point2d> u = lens.undistort(p);
            if (!u) return out;
            moved.push_back(*u);
        }
        fitted[i] = fit_line(moved);
        sse += fitted[i].sse;
        dof += static_cast<int>(moved.size()) - 2;
    }
    std::array<std::vector<cv::Point2d>, 2> mm, px;
    for (const CodeEdges::Corner& c : edges.corners) {
        const std::optional<cv::Point2d> at = intersect(fitted[c.line_x], fitted[c.line_y]);
        if (!at) continue;
        mm[c.code].emplace_back(edges.lines[c.line_x].card_mm, edges.lines[c.line_y].card_mm);
        px[c.code].push_back(*at);
    }
    for (int code = 0; code < 2; ++code) {
        for (std::size_t j = 0; j < edges.centres_px[code].size(); ++j) {
            const std::optional<cv::Point2d> u = lens.undistort(edges.centres_px[code][j]);
            if (!u) return out;
            mm[code].push_back(edges.centres_mm[code][j]);
            px[code].push_back(*u);
        }
    }
    const std::optional<TwoCardFit> plane = fit_two_cards(mm[0], px[0], mm[1], px[1]);
    if (!plane) return out;
    for (int code = 0; code < 2; ++code) {
        const cv::Point2d shift = code == 0 ? cv::Point2d(0, 0) : plane->right_origin;
        for (std::size_t j = 0; j < mm[code].size(); ++j) {
            const cv::Point2d d =
                apply_homography(plane->to_image, mm[code][j] + shift) - px[code][j];
            sse += d.dot(d);
        }
        dof += 2 * static_cast<int>(mm[code].size());
    }
    out.sse = sse;
    out.dof = dof - 10;  // the homography and the right card's place
    return out;
}

}  // namespace

LensCalibration radial_lens(cv::Size size, double k) {
    const Radial r = radial_of(size, k);
    LensCalibration c;
    c.image_size = size;
    c.camera_matrix = {r.scale, 0, r.centre.x, 0, r.scale, r.centre.y, 0, 0, 1};
    c.distortion = {k, 0, 0, 0, 0};
    return c;
}

std::optional<CodeEdges> find_code_edges(const cv::Mat& gray, const CodeScale& left,
                                         const CodeScale& right) {
    if (gray.empty() || gray.type() != CV_8UC1) return std::nullopt;
    CodeEdges out;
    std::map<std::tuple<int, bool, int>, int> line_of;
    int points = 0;
    const std::array<const CodeScale*, 2> codes = {&left, &right};
    for (int code = 0; code < 2; ++code) {
        const CodeScale& cs = *codes[code];
        const int n = std::max(cs.modules, 21);
        const double module_mm = DetectorConfig::QR_SIZE_MM / n;
        const std::vector<cv::Point2d> centres_mm = finder_points_mm(cs);
        // The card's millimetres to the frame near each finder: an affine
        // map through the three finder centres.
        std::array<cv::Point2f, 3> src, dst;
        for (int k = 0; k < 3; ++k) {
            src[k] = cv::Point2f(centres_mm[k]);
            dst[k] = cv::Point2f(cs.finders[k]);
        }
        const cv::Mat a = cv::getAffineTransform(src.data(), dst.data());
        const cv::Matx22d lin(a.at<double>(0, 0), a.at<double>(0, 1), a.at<double>(1, 0),
                              a.at<double>(1, 1));
        auto image_step = [&](cv::Point2d card) { return cv::Point2d(lin * cv::Vec2d(card)); };
        const double module_px =
            (cv::norm(image_step({module_mm, 0})) + cv::norm(image_step({0, module_mm}))) / 2.0;
        if (module_px < 2.0) return std::nullopt;
        for (int k = 0; k < 3; ++k) {
            const int corner = cs.corners[k] & 3;
            const int fx = (corner == 1 || corner == 2) ? n - FINDER_SIDE_MODULES : 0;
            const int fy = (corner == 2 || corner == 3) ? n - FINDER_SIDE_MODULES : 0;
            out.centres_px[code].push_back(cs.finders[k]);
            out.centres_mm[code].push_back(centres_mm[k]);
            std::array<int, 4> index{};
            // Left, right, top and bottom outer edges; `inward` points into
            // the finder's dark ring.
            const std::array<std::tuple<bool, int, cv::Point2d>, 4> sides = {
                std::tuple{true, fx, cv::Point2d(1, 0)},
                std::tuple{true, fx + FINDER_SIDE_MODULES, cv::Point2d(-1, 0)},
                std::tuple{false, fy, cv::Point2d(0, 1)},
                std::tuple{false, fy + FINDER_SIDE_MODULES, cv::Point2d(0, -1)}};
            for (int s = 0; s < 4; ++s) {
                const auto& [vertical, at, inward] = sides[s];
                const auto key = std::make_tuple(code, vertical, at);
                auto found = line_of.find(key);
                if (found == line_of.end()) {
                    found = line_of.emplace(key, static_cast<int>(out.lines.size())).first;
                    out.lines.push_back({code, vertical, at * module_mm, {}});
                }
                index[s] = found->second;
                const cv::Point2d dir_px = image_step(inward * module_mm) * (1.0 / module_px);
                const double dir_norm = cv::norm(dir_px);
                if (dir_norm < 1e-9) continue;
                const cv::Point2d dir = dir_px / dir_norm;
                const double half = SEARCH_MODULES * module_px;
                for (double t = -EDGE_REACH_MODULES; t <= EDGE_REACH_MODULES + 1e-9;
                     t += EDGE_STEP_MODULES) {
                    const cv::Point2d card_offset =
                        vertical ? cv::Point2d((at - fx - 3.5) * module_mm, t * module_mm)
                                 : cv::Point2d(t * module_mm, (at - fy - 3.5) * module_mm);
                    const cv::Point2d guess = cs.finders[k] + image_step(card_offset);
                    const std::optional<cv::Point2d> e =
                        falling_edge(gray, guess - dir * half, dir, 2 * half);
                    if (!e) continue;
                    out.lines[found->second].points.push_back(*e);
                    ++points;
                }
            }
            for (int vx : {0, 1}) {
                for (int hy : {2, 3}) out.corners.push_back({code, index[vx], index[hy]});
            }
        }
    }
    // Lines with too few points pin nothing down; their corners go with them.
    std::vector<int> renumber(out.lines.size(), -1);
    std::vector<CodeEdges::Line> kept;
    for (std::size_t i = 0; i < out.lines.size(); ++i) {
        if (static_cast<int>(out.lines[i].points.size()) < LEAST_LINE_POINTS) {
            points -= static_cast<int>(out.lines[i].points.size());
            continue;
        }
        renumber[i] = static_cast<int>(kept.size());
        kept.push_back(std::move(out.lines[i]));
    }
    std::vector<CodeEdges::Corner> corners;
    for (const CodeEdges::Corner& c : out.corners) {
        if (renumber[c.line_x] < 0 || renumber[c.line_y] < 0) continue;
        corners.push_back({c.code, renumber[c.line_x], renumber[c.line_y]});
    }
    out.lines = std::move(kept);
    out.corners = std::move(corners);
    if (points < LEAST_EDGE_POINTS) return std::nullopt;
    return out;
}

double radial_cost(const CodeEdges& edges, cv::Size size, double k) {
    return cost_parts(edges, size, k).sse;
}

std::optional<RadialFit> fit_radial(const CodeEdges& edges, cv::Size size) {
    const CostParts zero = cost_parts(edges, size, 0.0);
    if (!std::isfinite(zero.sse) || zero.dof <= 0) return std::nullopt;
    // A scan for the basin, then a golden-section search inside it.
    double best_k = 0.0, best_cost = zero.sse;
    for (double k = K_LOW; k <= K_HIGH + 1e-9; k += K_SCAN_STEP) {
        const double c = radial_cost(edges, size, k);
        if (c < best_cost) best_cost = c, best_k = k;
    }
    double lo = std::max(K_LOW, best_k - K_SCAN_STEP), hi = std::min(K_HIGH, best_k + K_SCAN_STEP);
    const double golden = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = hi - golden * (hi - lo), b = lo + golden * (hi - lo);
    double ca = radial_cost(edges, size, a), cb = radial_cost(edges, size, b);
    while (hi - lo > K_TOLERANCE) {
        if (ca < cb) {
            hi = b, b = a, cb = ca;
            a = hi - golden * (hi - lo);
            ca = radial_cost(edges, size, a);
        } else {
            lo = a, a = b, ca = cb;
            b = lo + golden * (hi - lo);
            cb = radial_cost(edges, size, b);
        }
    }
    const double k = (lo + hi) / 2.0;
    const CostParts at = cost_parts(edges, size, k);
    RadialFit fit;
    fit.cost_at_zero = zero.sse;
    if (std::isfinite(at.sse) && at.sse <= best_cost) {
        fit.k = k;
        fit.cost = at.sse;
    } else {
        fit.k = best_k;
        fit.cost = best_cost;
    }
    fit.noise = fit.cost / std::max(1, at.dof);
    fit.significant = fit.k != 0.0 && fit.cost_at_zero - fit.cost > SIGNIFICANCE * fit.noise;
    return fit;
}

bool LensSelfEstimate::due() {
    const bool due = static_cast<int>(pool_.size()) < POOL || seen_ % LATER_EVERY == 0;
    ++seen_;
    return due;
}

bool LensSelfEstimate::add(const cv::Mat& gray, const CodeScale& left, const CodeScale& right) {
    std::optional<RadialFit> fit;
    if (const std::optional<CodeEdges> edges = find_code_edges(gray, left, right)) {
        fit = fit_radial(*edges, gray.size());
    }
    return add_fit(fit);
}

bool LensSelfEstimate::add_fit(const std::optional<RadialFit>& fit) {
    if (!fit) return false;
    pool_.push_back(fit->significant ? fit->k : 0.0);
    if (static_cast<int>(pool_.size()) > POOL) pool_.pop_front();
    const double pooled = subpixel::median({pool_.begin(), pool_.end()});
    if (std::abs(pooled - k_) < K_STILL && (pooled != 0.0 || k_ == 0.0)) return false;
    k_ = pooled;
    return true;
}

void LensSelfEstimate::set_size(cv::Size size) {
    if (size == size_) return;
    reset();
    size_ = size;
}

void LensSelfEstimate::reset() {
    pool_.clear();
    seen_ = 0;
    k_ = 0.0;
}
