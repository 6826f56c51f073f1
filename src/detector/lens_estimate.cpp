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

// An edge point this far off its finder's line was taken from another edge.
constexpr double OFF_LINE_MODULES = 0.3;
// The finder's centre from its edges stays within its dark middle of the
// centre it was found at.
constexpr double MOST_CENTRE_SHIFT_MODULES = 1.0;
// How many standard errors of the edges' centre a centre of darkness must
// lie off it to be taken as pulled by its neighbourhood.
constexpr double PULL_SIGNIFICANCE = 3.0;
// How far off its place the plane through both codes lets a finder lie
// (the precise estimator's limit on the plane's residual).
constexpr double FINDER_TOLERANCE_MODULES = 0.15;
// A code's finders lie N - 7 modules apart; sizes differ by four modules,
// so a spacing within this of one size is no other size.
constexpr double SIZE_SLACK_MODULES = 1.5;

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

// A code's card as the frame shows it about its finders: an affine map
// through the three finder centres, good to a fraction of a module within a
// finder of them, which is where edges are looked for.
struct CardView {
    int modules = 21;
    double module_mm = 0;
    double module_px = 0;
    cv::Matx22d lin;

    cv::Point2d step(cv::Point2d card) const { return cv::Point2d(lin * cv::Vec2d(card)); }
};

CardView card_view(const CodeScale& cs) {
    CardView v;
    v.modules = std::max(cs.modules, 21);
    v.module_mm = DetectorConfig::QR_SIZE_MM / v.modules;
    const std::vector<cv::Point2d> centres_mm = finder_points_mm(cs);
    std::array<cv::Point2f, 3> src, dst;
    for (int k = 0; k < 3; ++k) {
        src[k] = cv::Point2f(centres_mm[k]);
        dst[k] = cv::Point2f(cs.finders[k]);
    }
    const cv::Mat a = cv::getAffineTransform(src.data(), dst.data());
    v.lin =
        cv::Matx22d(a.at<double>(0, 0), a.at<double>(0, 1), a.at<double>(1, 0), a.at<double>(1, 1));
    v.module_px = (cv::norm(v.step({v.module_mm, 0})) + cv::norm(v.step({0, v.module_mm}))) / 2.0;
    return v;
}

// A finder's outer edges on its card, in modules: left, right, top and
// bottom, with the direction into its dark ring.
struct FinderSide {
    bool vertical;
    int at;
    cv::Point2d inward;
};

std::array<FinderSide, 4> finder_sides(const CodeScale& cs, int k, int modules) {
    const int corner = cs.corners[k] & 3;
    const int fx = (corner == 1 || corner == 2) ? modules - FINDER_SIDE_MODULES : 0;
    const int fy = (corner == 2 || corner == 3) ? modules - FINDER_SIDE_MODULES : 0;
    return {FinderSide{true, fx, cv::Point2d(1, 0)},
            FinderSide{true, fx + FINDER_SIDE_MODULES, cv::Point2d(-1, 0)},
            FinderSide{false, fy, cv::Point2d(0, 1)},
            FinderSide{false, fy + FINDER_SIDE_MODULES, cv::Point2d(0, -1)}};
}

// Edge points along the middle of one outer edge of finder `k`.
std::vector<cv::Point2d> side_points(const cv::Mat& gray, const CodeScale& cs, int k,
                                     const CardView& view, const FinderSide& side) {
    std::vector<cv::Point2d> out;
    const std::array<FinderSide, 4> sides = finder_sides(cs, k, view.modules);
    const int fx = sides[0].at, fy = sides[2].at;
    const cv::Point2d dir_px = view.step(side.inward * view.module_mm) * (1.0 / view.module_px);
    const double dir_norm = cv::norm(dir_px);
    if (dir_norm < 1e-9) return out;
    const cv::Point2d dir = dir_px / dir_norm;
    const double half = SEARCH_MODULES * view.module_px;
    for (double t = -EDGE_REACH_MODULES; t <= EDGE_REACH_MODULES + 1e-9; t += EDGE_STEP_MODULES) {
        const cv::Point2d card_offset =
            side.vertical ? cv::Point2d((side.at - fx - 3.5) * view.module_mm, t * view.module_mm)
                          : cv::Point2d(t * view.module_mm, (side.at - fy - 3.5) * view.module_mm);
        const cv::Point2d guess = cs.finders[k] + view.step(card_offset);
        if (const std::optional<cv::Point2d> e =
                falling_edge(gray, guess - dir * half, dir, 2 * half)) {
            out.push_back(*e);
        }
    }
    return out;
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
        const CardView view = card_view(cs);
        if (view.module_px < 2.0) return std::nullopt;
        const std::vector<cv::Point2d> centres_mm = finder_points_mm(cs);
        for (int k = 0; k < 3; ++k) {
            out.centres_px[code].push_back(cs.finders[k]);
            out.centres_mm[code].push_back(centres_mm[k]);
            std::array<int, 4> index{};
            const std::array<FinderSide, 4> sides = finder_sides(cs, k, view.modules);
            for (int s = 0; s < 4; ++s) {
                const FinderSide& side = sides[s];
                const auto key = std::make_tuple(code, side.vertical, side.at);
                auto found = line_of.find(key);
                if (found == line_of.end()) {
                    found = line_of.emplace(key, static_cast<int>(out.lines.size())).first;
                    out.lines.push_back({code, side.vertical, side.at * view.module_mm, {}});
                }
                index[s] = found->second;
                const std::vector<cv::Point2d> seen = side_points(gray, cs, k, view, side);
                std::vector<cv::Point2d>& into = out.lines[found->second].points;
                into.insert(into.end(), seen.begin(), seen.end());
                points += static_cast<int>(seen.size());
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

namespace {

CodeScale edge_centred_once(const cv::Mat& gray, const CodeScale& code, const LensModel* lens) {
    CodeScale out = lens ? through_lens(code, *lens) : code;
    if (gray.empty() || gray.type() != CV_8UC1) return out;
    const CardView view = card_view(code);
    if (view.module_px < 2.0) return out;
    auto moved = [&](cv::Point2d p) { return lens ? lens->undistort(p) : p; };
    std::array<cv::Point2d, 3> centres = out.finders;
    // Each finder's width along the card's rows and columns, seven modules.
    std::array<cv::Point2d, 3> widths{};
    std::array<bool, 3> fitted{};
    for (int k = 0; k < 3; ++k) {
        const std::array<FinderSide, 4> sides = finder_sides(code, k, view.modules);
        std::array<FittedLine, 4> lines;
        // The variance of each line's offset across it.
        double offset_variance = 0;
        bool whole = true;
        for (int s = 0; s < 4 && whole; ++s) {
            std::vector<cv::Point2d> pts;
            for (const cv::Point2d& p : side_points(gray, code, k, view, sides[s])) {
                pts.push_back(moved(p));
            }
            // A point taken from a neighbouring module's edge lies a module
            // off the line: the farthest goes while it lies well off it.
            while (static_cast<int>(pts.size()) >= LEAST_LINE_POINTS) {
                lines[s] = fit_line(pts);
                const cv::Point2d normal(-lines[s].dir.y, lines[s].dir.x);
                std::size_t worst = 0;
                double worst_d = -1;
                for (std::size_t i = 0; i < pts.size(); ++i) {
                    const double d = std::abs((pts[i] - lines[s].centre).dot(normal));
                    if (d > worst_d) worst_d = d, worst = i;
                }
                if (worst_d <= OFF_LINE_MODULES * view.module_px) break;
                pts.erase(pts.begin() + static_cast<long>(worst));
            }
            whole = static_cast<int>(pts.size()) >= LEAST_LINE_POINTS;
            if (whole) {
                const double n = static_cast<double>(pts.size());
                offset_variance += lines[s].sse / (n - 2.0) / n;
            }
        }
        if (!whole) continue;
        // Sides 0 and 1 run down the card, 2 and 3 across it.
        const std::optional<cv::Point2d> a = intersect(lines[0], lines[2]);
        const std::optional<cv::Point2d> b = intersect(lines[1], lines[2]);
        const std::optional<cv::Point2d> c = intersect(lines[1], lines[3]);
        const std::optional<cv::Point2d> d = intersect(lines[0], lines[3]);
        if (!a || !b || !c || !d) continue;
        FittedLine one, two;
        one.centre = *a, one.dir = *c - *a;
        two.centre = *b, two.dir = *d - *b;
        const std::optional<cv::Point2d> centre = intersect(one, two);
        // The crossing lies inside the finder's dark centre, or the edges
        // were not the finder's.
        if (!centre ||
            cv::norm(*centre - centres[k]) > MOST_CENTRE_SHIFT_MODULES * view.module_px) {
            continue;
        }
        // The crossing moves by half of each line's offset error, and the
        // edges have small leanings of their own (a side facing the quiet
        // zone against one facing data modules). A centre of darkness is
        // steadier under noise; it gives way where the edges put it further
        // off the finder's middle than the plane through the codes allows a
        // finder, and clearly beyond their own error.
        const double centre_error = 0.5 * std::sqrt(offset_variance);
        const double shift = cv::norm(*centre - centres[k]);
        if (shift > PULL_SIGNIFICANCE * centre_error &&
            shift > FINDER_TOLERANCE_MODULES * view.module_px) {
            centres[k] = *centre;
        }
        widths[k] = {cv::norm((*b + *c) / 2.0 - (*a + *d) / 2.0),
                     cv::norm((*c + *d) / 2.0 - (*a + *b) / 2.0)};
        fitted[k] = true;
    }
    // Each finder's spacing from the corner one, in the two finders' widths:
    // N - 7 modules for a code of N.
    int modules = out.modules;
    if (fitted[0] && fitted[1] && fitted[2]) {
        const std::array<FinderSide, 4> corner_sides = finder_sides(code, 0, view.modules);
        double span_sum = 0;
        std::array<double, 2> spans{};
        for (int k = 1; k < 3; ++k) {
            // A finder in the corner finder's column lies down the card.
            const bool down = finder_sides(code, k, view.modules)[0].at == corner_sides[0].at;
            const double module = (down ? widths[0].y + widths[k].y : widths[0].x + widths[k].x) /
                                  (2.0 * FINDER_SIDE_MODULES);
            spans[k - 1] = cv::norm(centres[k] - centres[0]) / std::max(1e-9, module);
            span_sum += spans[k - 1];
        }
        const double seen = span_sum / 2.0 + FINDER_SIDE_MODULES;
        const int nearest = 21 + 4 * static_cast<int>(std::lround(std::max(0.0, seen - 21) / 4.0));
        if (nearest != modules && nearest <= 41 &&
            std::abs(spans[0] - (nearest - FINDER_SIDE_MODULES)) < SIZE_SLACK_MODULES &&
            std::abs(spans[1] - (nearest - FINDER_SIDE_MODULES)) < SIZE_SLACK_MODULES) {
            modules = nearest;
        }
    }
    if (modules == out.modules && centres == out.finders) return out;
    out.finders = centres;
    out.modules = modules;
    out.px_per_mm = (cv::norm(centres[1] - centres[0]) + cv::norm(centres[2] - centres[0])) / 2.0 *
                    modules / (modules - FINDER_SIDE_MODULES) / DetectorConfig::QR_SIZE_MM;
    return out;
}

}  // namespace

CodeScale edge_centred(const cv::Mat& gray, const CodeScale& code, const LensModel* lens) {
    const CodeScale out = edge_centred_once(gray, code, lens);
    if (out.modules == code.modules) return out;
    // The edges were looked for with the module of the size first read;
    // they are looked for again with the code's own.
    CodeScale resized = code;
    resized.modules = out.modules;
    const CodeScale again = edge_centred_once(gray, resized, lens);
    return again.modules == out.modules ? again : out;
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
    // Each code at the size its finders' edges show. The centres stay as
    // read: the edges already speak through the lines and their corners.
    auto sized = [&gray](const CodeScale& code) {
        CodeScale out = code;
        out.modules = edge_centred(gray, code, nullptr).modules;
        return out;
    };
    if (const std::optional<CodeEdges> edges = find_code_edges(gray, sized(left), sized(right))) {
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
