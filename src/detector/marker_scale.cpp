#include "detector/marker_scale.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "detector/detector_config.h"
#include "detector/finder_screen.h"

namespace {

// A finder pattern is 7 modules square: a 3 x 3 dark centre, a light ring and
// a dark ring, and a light separator module around it. A window reaching 4
// modules from the centre holds the whole pattern and only light separator
// beyond it.
constexpr double FINDER_WINDOW_MODULES = 4.0;
constexpr double FINDER_OFFSET_MODULES = 3.5;
constexpr int FINDER_MODULES = 7;
constexpr int SMALLEST_CODE = 21;  // version 1; each version adds 4 modules
constexpr int LARGEST_CODE = 41;   // version 6, more than a marker needs
constexpr double MIN_MODULE_PX = 2.0;
// How far the finders' spacing may differ from the box's module size: the
// box is whole pixels and a little wider than the code under blur.
constexpr double SPACING_TOLERANCE = 0.04;
// Darkness below this share of the paper-to-ink contrast counts as paper, so
// that noise on the light parts does not pull the centres toward the window's
// middle.
constexpr double PAPER_SHARE = 0.15;
constexpr double LEAST_FINDER_SCORE = 0.35;

struct Levels {
    double paper = 255.0;
    double ink = 0.0;
};

Levels levels_of(const cv::Mat& gray, const cv::Rect& area) {
    int hist[256] = {};
    for (int y = area.y; y < area.y + area.height; ++y) {
        const uchar* row = gray.ptr<uchar>(y);
        for (int x = area.x; x < area.x + area.width; ++x) ++hist[row[x]];
    }
    const long total = static_cast<long>(area.area());
    auto percentile = [&](double q) {
        long seen = 0;
        for (int v = 0; v < 256; ++v) {
            seen += hist[v];
            if (seen >= q * total) return static_cast<double>(v);
        }
        return 255.0;
    };
    return {percentile(0.9), percentile(0.1)};
}

double darkness(uchar value, const Levels& levels) {
    const double contrast = std::max(1.0, levels.paper - levels.ink);
    return std::max(0.0, (levels.paper - value) / contrast - PAPER_SHARE);
}

// Darkness-weighted centre of the window about `c`, moved until it settles.
// The darkness-weighted centre of the pixels of `window(c)` that `inside(p,
// c)` keeps, followed from `c` until it settles.
template <typename Window, typename Inside>
std::optional<cv::Point2d> settled_dark_centre(const cv::Mat& gray, cv::Point2d c,
                                               const Levels& levels, Window window, Inside inside) {
    for (int iteration = 0; iteration < 5; ++iteration) {
        const cv::Rect w = window(c);
        double sw = 0, sx = 0, sy = 0;
        for (int y = w.y; y < w.y + w.height; ++y) {
            const uchar* row = gray.ptr<uchar>(y);
            for (int x = w.x; x < w.x + w.width; ++x) {
                if (!inside(cv::Point2d(x, y), c)) continue;
                const double d = darkness(row[x], levels);
                sw += d;
                sx += d * x;
                sy += d * y;
            }
        }
        if (sw <= 0) return std::nullopt;
        const cv::Point2d next(sx / sw, sy / sw);
        const double moved = cv::norm(next - c);
        c = next;
        if (moved < 0.02) break;
    }
    return c;
}

std::optional<cv::Point2d> finder_centre(const cv::Mat& gray, cv::Point2d c, double module,
                                         const Levels& levels) {
    const double half = FINDER_WINDOW_MODULES * module;
    auto window = [&](cv::Point2d at) {
        const int x0 = std::max(0, static_cast<int>(std::ceil(at.x - half)));
        const int x1 = std::min(gray.cols - 1, static_cast<int>(std::floor(at.x + half)));
        const int y0 = std::max(0, static_cast<int>(std::ceil(at.y - half)));
        const int y1 = std::min(gray.rows - 1, static_cast<int>(std::floor(at.y + half)));
        return cv::Rect(x0, y0, std::max(0, x1 - x0 + 1), std::max(0, y1 - y0 + 1));
    };
    return settled_dark_centre(gray, c, levels, window,
                               [](cv::Point2d, cv::Point2d) { return true; });
}

// A finder's dark middle against the light ring about it, from pixels at
// `r` modules (the larger of the two axes) from its centre.
struct FinderRings {
    double centre = 0, ring = 0;
    int n_centre = 0, n_ring = 0;
    void add(double r, double dark) {
        if (r <= 1.2) {
            centre += dark;
            ++n_centre;
        } else if (r >= 1.7 && r <= 2.3) {
            ring += dark;
            ++n_ring;
        }
    }
    double score() const {
        if (n_centre == 0 || n_ring == 0) return 0.0;
        return centre / n_centre - ring / n_ring;
    }
};

// How much the window about `c` looks like a finder: dark in the middle,
// light on the ring about it. Near 1 for a finder, near 0 for data modules.
double finder_score(const cv::Mat& gray, cv::Point2d c, double module, const Levels& levels) {
    FinderRings rings;
    const int reach = static_cast<int>(std::ceil(2.4 * module));
    for (int dy = -reach; dy <= reach; ++dy) {
        const int y = static_cast<int>(std::lround(c.y)) + dy;
        if (y < 0 || y >= gray.rows) continue;
        for (int dx = -reach; dx <= reach; ++dx) {
            const int x = static_cast<int>(std::lround(c.x)) + dx;
            if (x < 0 || x >= gray.cols) continue;
            const double r = std::max(std::abs(x - c.x), std::abs(y - c.y)) / module;
            const double dark = darkness(gray.at<uchar>(y, x), levels) / (1.0 - PAPER_SHARE);
            rings.add(r, dark);
        }
    }
    return rings.score();
}

// A code seen near a wide lens's edge is stretched along the ray and
// sheared: its box is far from square and its finders far from where a
// square box puts them. Locally the picture is still an affine map of the
// printed code, so each finder stays a nest of concentric parallelograms and
// the code's three finders give its module axes: `u` and `v` are one module
// along the code's rows and columns, in frame pixels.
struct ModuleAxes {
    cv::Point2d u;
    cv::Point2d v;

    // Module coordinates of the frame offset `d` (no value when flat).
    std::optional<cv::Point2d> modules_of(cv::Point2d d) const {
        const double det = u.x * v.y - u.y * v.x;
        if (std::abs(det) < 1e-9) return std::nullopt;
        return cv::Point2d((d.x * v.y - d.y * v.x) / det, (u.x * d.y - u.y * d.x) / det);
    }
    // The frame pixels within `reach` modules (along both axes) of `c`.
    cv::Rect reach_box(cv::Point2d c, double reach, cv::Size frame) const {
        const double rx = reach * (std::abs(u.x) + std::abs(v.x));
        const double ry = reach * (std::abs(u.y) + std::abs(v.y));
        const cv::Point tl(static_cast<int>(std::ceil(c.x - rx)),
                           static_cast<int>(std::ceil(c.y - ry)));
        const cv::Point br(static_cast<int>(std::floor(c.x + rx)) + 1,
                           static_cast<int>(std::floor(c.y + ry)) + 1);
        return cv::Rect(tl, br) & cv::Rect(0, 0, frame.width, frame.height);
    }
};

// As finder_centre, over the window that is square on the printed code.
std::optional<cv::Point2d> sheared_finder_centre(const cv::Mat& gray, cv::Point2d c,
                                                 const ModuleAxes& axes, const Levels& levels) {
    auto window = [&](cv::Point2d at) {
        return axes.reach_box(at, FINDER_WINDOW_MODULES, gray.size());
    };
    auto inside = [&](cv::Point2d p, cv::Point2d at) {
        const std::optional<cv::Point2d> m = axes.modules_of(p - at);
        return m && std::max(std::abs(m->x), std::abs(m->y)) <= FINDER_WINDOW_MODULES;
    };
    return settled_dark_centre(gray, c, levels, window, inside);
}

// As finder_score, with the rings square on the printed code.
double sheared_finder_score(const cv::Mat& gray, cv::Point2d c, const ModuleAxes& axes,
                            const Levels& levels) {
    FinderRings rings;
    const cv::Rect window = axes.reach_box(c, 2.4, gray.size());
    for (int y = window.y; y < window.y + window.height; ++y) {
        for (int x = window.x; x < window.x + window.width; ++x) {
            const std::optional<cv::Point2d> m = axes.modules_of(cv::Point2d(x, y) - c);
            if (!m) return 0.0;
            const double r = std::max(std::abs(m->x), std::abs(m->y));
            const double dark = darkness(gray.at<uchar>(y, x), levels) / (1.0 - PAPER_SHARE);
            rings.add(r, dark);
        }
    }
    return rings.score();
}

// Perspective through a lens of up to about 110 degrees leaves a code's two
// sides, from the corner finder, within these bounds of each other: the
// stretch along the ray is 1 / cos of the angle off the axis (1.6 at 50
// degrees), the shear it brings turns the right angle by less than that.
constexpr double SHEARED_SIDE_RATIO = 1.7;
constexpr double SHEARED_RIGHT_ANGLE_TOLERANCE_DEG = 40.0;
// Across such a code the lens and the perspective change the module's size
// by a third and more from one finder to the next, so each finder's own
// size is looked for, in steps of 5 per cent, from the largest modules the
// finders' spacing allows (a version 1 code) to those of a version 6 code
// shrunk by a third.
constexpr double SHEARED_SCALE_STEP = 1.05;
constexpr double SHEARED_LARGEST_SCALE = 1.4;
constexpr double SHEARED_SMALLEST_SCALE = 0.25;
// How far the code's outline, drawn from its finders, may differ from the
// box in width or height: a box from OpenCV's corners or from the tracker
// is a few pixels off, and a curved lens bows the code's edges.
constexpr double SHEARED_EXTENT_TOLERANCE = 0.12;
// A box this much narrower one way than the other holds no square code seen
// about face-on: yaw or pitch of 20 degrees narrows a code by 6 per cent, a
// blurred edge adds a pixel or two.
constexpr double SQUARE_BOX_RATIO = 0.85;
// A finder's width tells its module to a few per cent; the spacing of two
// finders in their modules then tells the code's size, which differs by 4
// modules from one version to the next.
constexpr double SPAN_SLACK = 1.5;
// A turn of the grey along a finder's profile smaller than this share of the
// contrast is the sensor's noise, not a ring.
constexpr double PROFILE_TURN = 0.08;

struct LocalFinder {
    cv::Point2d centre;
    double scale = 0.0;  // of the version 1 axes
    double score = -1.0;
};

// The finder near `guess` at the size that makes it look most like one.
LocalFinder sheared_finder(const cv::Mat& gray, cv::Point2d guess, const ModuleAxes& version1,
                           const Levels& levels) {
    LocalFinder best;
    for (double scale = SHEARED_LARGEST_SCALE; scale >= SHEARED_SMALLEST_SCALE;
         scale /= SHEARED_SCALE_STEP) {
        const ModuleAxes axes{version1.u * scale, version1.v * scale};
        if (std::min(cv::norm(axes.u), cv::norm(axes.v)) < MIN_MODULE_PX) break;
        const std::optional<cv::Point2d> c = sheared_finder_centre(gray, guess, axes, levels);
        if (!c || cv::norm(*c - guess) > 2.0 * cv::norm(axes.u + axes.v)) continue;
        const double score = sheared_finder_score(gray, *c, axes, levels);
        if (score > best.score) best = {*c, scale, score};
    }
    return best;
}

// Grey at a fractional pixel, bilinear; negative outside the frame.
double grey_at(const cv::Mat& gray, cv::Point2d p) {
    const int x = static_cast<int>(std::floor(p.x)), y = static_cast<int>(std::floor(p.y));
    if (x < 0 || y < 0 || x + 1 >= gray.cols || y + 1 >= gray.rows) return -1.0;
    const double fx = p.x - x, fy = p.y - y;
    return (1 - fy) * ((1 - fx) * gray.at<uchar>(y, x) + fx * gray.at<uchar>(y, x + 1)) +
           fy * ((1 - fx) * gray.at<uchar>(y + 1, x) + fx * gray.at<uchar>(y + 1, x + 1));
}

// A finder's width along `direction` through its centre, in pixels: from
// the outer edge of its dark ring on one side to that on the other, seven
// modules. Walking out from the centre the grey rises to the light ring,
// falls to the dark ring and rises again to the separator; blur flattens
// these turns but keeps them, and the ring's outer edge lies where the grey
// crosses halfway between the dark ring's and the separator's. Turns smaller
// than PROFILE_TURN of the contrast are noise. No value when the pattern is
// not there on both sides.
std::optional<double> finder_width(const cv::Mat& gray, cv::Point2d centre, cv::Point2d direction,
                                   double most_px, const Levels& levels) {
    constexpr double STEP = 0.25;
    const double turn = PROFILE_TURN * std::max(1.0, levels.paper - levels.ink);
    const cv::Point2d across(-direction.y, direction.x);
    double width = 0.0;
    for (const double sign : {-1.0, 1.0}) {
        std::vector<double> profile;
        for (double t = 0.0; t <= most_px; t += STEP) {
            double sum = 0;
            int n = 0;
            for (const double d : {-0.5, 0.0, 0.5}) {
                for (const double e : {-0.25, 0.0, 0.25}) {
                    const double g =
                        grey_at(gray, centre + direction * (sign * (t + e)) + across * d);
                    if (g < 0) return std::nullopt;
                    sum += g;
                    ++n;
                }
            }
            profile.push_back(sum / n);
        }
        // The light ring's top, then the dark ring's bottom, each followed
        // by a turn back; the separator beyond lies within a module and a
        // half of the dark ring's bottom (the quiet zone or a light module
        // after it may never turn back).
        std::array<std::size_t, 3> at{};
        int found = 0;
        std::size_t best = 0;
        for (std::size_t i = 1; i < profile.size() && found < 2; ++i) {
            const bool want_max = found == 0;
            if (want_max ? profile[i] > profile[best] : profile[i] < profile[best]) best = i;
            const bool turned =
                want_max ? profile[i] < profile[best] - turn : profile[i] > profile[best] + turn;
            if (turned) {
                at[static_cast<std::size_t>(found++)] = best;
                best = i;
            }
        }
        if (found < 2) return std::nullopt;
        const std::size_t reach =
            std::min(profile.size() - 1, at[1] + (3 * (at[1] - at[0])) / 2 + 1);
        at[2] = at[1];
        for (std::size_t i = at[1]; i <= reach; ++i) {
            if (profile[i] > profile[at[2]]) at[2] = i;
        }
        if (profile[at[2]] < profile[at[1]] + turn) return std::nullopt;
        const double halfway = (profile[at[1]] + profile[at[2]]) / 2.0;
        std::optional<double> edge;
        for (std::size_t i = at[1]; i < at[2] && !edge; ++i) {
            if (profile[i] <= halfway && profile[i + 1] > halfway) {
                edge = STEP * (i + (halfway - profile[i]) / (profile[i + 1] - profile[i]));
            }
        }
        if (!edge) return std::nullopt;
        width += *edge;
    }
    return width;
}

std::optional<CodeScale> measure_sheared_code(const cv::Mat& gray, const BBox& box,
                                              const Levels& levels) {
    const cv::Rect frame_rect(0, 0, gray.cols, gray.rows);
    const int grow = std::max(4, (box.w + box.h) / 12);
    const cv::Rect around =
        cv::Rect(box.x - grow, box.y - grow, box.w + 2 * grow, box.h + 2 * grow) & frame_rect;
    const FinderScreen screen(gray(around));
    // Spots the screen confirmed on enough rows, then those it saw on fewer
    // (FinderScreen::LEAST_SUPPORT): one of those may stand in for a code's
    // third finder, after every three confirmed ones were tried.
    std::vector<cv::Point2d> spots;
    std::vector<int> support;
    for (const FinderScreen::Finder& f :
         screen.finders_in(cv::Rect(0, 0, around.width, around.height), 1)) {
        const cv::Point2d c = f.centre + cv::Point2d(around.tl());
        if (c.x >= box.x && c.y >= box.y && c.x < box.x + box.w && c.y < box.y + box.h) {
            spots.push_back(c);
            support.push_back(f.support);
        }
    }
    // A box full of finder-like spots holds texture, not one code.
    if (std::count_if(support.begin(), support.end(),
                      [](int rows) { return rows >= FinderScreen::LEAST_SUPPORT; }) > 8) {
        return std::nullopt;
    }
    const int most_weak = spots.size() <= 12 ? 1 : 0;

    const double least_cos = std::cos((90.0 - SHEARED_RIGHT_ANGLE_TOLERANCE_DEG) * CV_PI / 180.0);
    std::optional<CodeScale> best;
    double best_error = SHEARED_EXTENT_TOLERANCE;
    int best_weak = 0;
    for (const auto& [a, b, c, weak] : FinderScreen::triples(support, most_weak)) {
        // A spot seen on few rows completes a code only where no three
        // confirmed finders did.
        if (best && weak > best_weak) break;
        const cv::Point2d ab = spots[b] - spots[a];
        const cv::Point2d ac = spots[c] - spots[a];
        const double lb = cv::norm(ab), lc = cv::norm(ac);
        if (std::max(lb, lc) > SHEARED_SIDE_RATIO * std::min(lb, lc)) continue;
        if (std::abs(ab.dot(ac)) / (lb * lc) > least_cos) continue;
        const double version1_span = SMALLEST_CODE - FINDER_MODULES;
        const ModuleAxes version1{ab / version1_span, ac / version1_span};
        std::array<LocalFinder, 3> finders;
        double score = 1.0;
        for (int k = 0; k < 3; ++k) {
            finders[k] = sheared_finder(gray, spots[k == 0 ? a : k == 1 ? b : c], version1, levels);
            score = std::min(score, finders[k].score);
        }
        if (score <= LEAST_FINDER_SCORE) continue;
        // The module at each end of the two sides, from the finder's
        // width along that side: across a code seen through a wide
        // lens the module changes by a third and more. A line
        // crossing a data module's corner loses a turn, so lines a
        // module to either side, still through the finder's dark
        // centre, stand in.
        const double most = 6.0 * std::max(lb, lc) / version1_span;
        auto module_along = [&](int k, cv::Point2d along) -> std::optional<double> {
            const cv::Point2d across(-along.y, along.x);
            const double module = (cv::norm(version1.u) + cv::norm(version1.v)) / 2.0 *
                                  finders[static_cast<std::size_t>(k)].scale;
            std::vector<double> widths;
            for (const double shift : {0.0, -0.8, 0.8, -0.4, 0.4}) {
                if (const std::optional<double> w = finder_width(
                        gray,
                        finders[static_cast<std::size_t>(k)].centre + across * (shift * module),
                        along, most, levels)) {
                    widths.push_back(*w);
                }
            }
            if (widths.empty()) return std::nullopt;
            std::sort(widths.begin(), widths.end());
            return widths[widths.size() / 2] / FINDER_MODULES;
        };
        const cv::Point2d along_u = ab / lb, along_v = ac / lc;
        std::optional<double> u0 = module_along(0, along_u);
        const std::optional<double> u1 = module_along(1, along_u);
        std::optional<double> v0 = module_along(0, along_v);
        const std::optional<double> v2 = module_along(2, along_v);
        // The corner finder's width one way hidden (a data module
        // fused with its ring): the code's stretch, as a neighbour
        // shows it, gives it from the other way.
        if (u0 && !v0 && v2) {
            if (const std::optional<double> u2 = module_along(2, along_u)) {
                v0 = *u0 * *v2 / *u2;
            }
        } else if (v0 && !u0 && u1) {
            if (const std::optional<double> v1 = module_along(1, along_v)) {
                u0 = *v0 * *u1 / *v1;
            }
        }
        if (!u0 || !u1 || !v0 || !v2) continue;
        // The finders lie N - 7 modules apart along each side; the
        // module between two of them is about the mean of theirs.
        const double span_u = 2.0 * cv::norm(finders[1].centre - finders[0].centre) / (*u0 + *u1);
        const double span_v = 2.0 * cv::norm(finders[2].centre - finders[0].centre) / (*v0 + *v2);
        // The code's size is the one whose spacing both sides show;
        // sizes lie four modules apart, so a side more than
        // SPAN_SLACK off is no code of that size.
        const double span_seen = (span_u + span_v) / 2.0;
        const int modules =
            SMALLEST_CODE +
            4 * static_cast<int>(
                    std::lround(std::max(0.0, span_seen + FINDER_MODULES - SMALLEST_CODE) / 4.0));
        if (modules > LARGEST_CODE || std::abs(span_u - (modules - FINDER_MODULES)) > SPAN_SLACK ||
            std::abs(span_v - (modules - FINDER_MODULES)) > SPAN_SLACK) {
            continue;
        }
        const double span = modules - FINDER_MODULES;
        const std::array<cv::Point2d, 3> centres = {finders[0].centre, finders[1].centre,
                                                    finders[2].centre};
        const ModuleAxes axes{(centres[1] - centres[0]) / span, (centres[2] - centres[0]) / span};
        const cv::Point2d fourth = centres[1] + centres[2] - centres[0];
        if (sheared_finder_score(gray, fourth, axes, levels) >= score) continue;
        // The code's outline: each finder's centre lies 3.5 modules
        // inside its corner.
        const cv::Point2d out_u = FINDER_OFFSET_MODULES * axes.u;
        const cv::Point2d out_v = FINDER_OFFSET_MODULES * axes.v;
        const std::array<cv::Point2d, 4> outline = {
            centres[0] - out_u - out_v, centres[1] + out_u - out_v, fourth + out_u + out_v,
            centres[2] - out_u + out_v};
        const cv::Rect2d bounds = outline_bounds(outline);
        const double error = std::max(std::abs(bounds.width - box.w) / box.w,
                                      std::abs(bounds.height - box.h) / box.h);
        if (error >= best_error) continue;
        // Which corner of the box each finder stands in, from where
        // it lies about the code's middle.
        const cv::Point2d middle = (centres[1] + centres[2]) / 2.0;
        auto corner_of = [&middle](cv::Point2d p) {
            const bool right = p.x > middle.x, below = p.y > middle.y;
            return below ? (right ? 2 : 3) : (right ? 1 : 0);
        };
        const int corner = corner_of(centres[0]);
        const int at_b = corner_of(centres[1]);
        const int at_c = corner_of(centres[2]);
        const bool b_first = at_b == (corner + 1) % 4 && at_c == (corner + 3) % 4;
        const bool c_first = at_c == (corner + 1) % 4 && at_b == (corner + 3) % 4;
        if (!b_first && !c_first) continue;
        CodeScale found;
        found.modules = modules;
        found.px_per_mm = (cv::norm(centres[1] - centres[0]) + cv::norm(centres[2] - centres[0])) /
                          2.0 * modules / span / DetectorConfig::QR_SIZE_MM;
        found.finders = {centres[0], b_first ? centres[1] : centres[2],
                         b_first ? centres[2] : centres[1]};
        found.corners = {corner, (corner + 1) % 4, (corner + 3) % 4};
        best_error = error;
        best_weak = weak;
        best = found;
    }
    return best;
}

}  // namespace

std::optional<CodeScale> measure_code_scale(const cv::Mat& gray, const BBox& box) {
    if (gray.empty() || gray.type() != CV_8UC1 || box.w < 10 || box.h < 10) return std::nullopt;
    const cv::Rect frame_rect(0, 0, gray.cols, gray.rows);
    const cv::Rect area = cv::Rect(box.x, box.y, box.w, box.h) & frame_rect;
    if (area.area() < box.w * box.h * 9 / 10) return std::nullopt;

    const double extent = (box.w + box.h) / 2.0;
    const Levels levels = levels_of(gray, area);
    if (levels.paper - levels.ink < 20) return std::nullopt;

    // The code's version is not known, so each plausible one is tried: its
    // module size places the finders and sizes their windows. The version
    // whose finders look most like finders, and lie the right number of
    // modules apart, is the code's.
    std::optional<CodeScale> best;
    double best_score = LEAST_FINDER_SCORE;
    for (int modules = SMALLEST_CODE; modules <= LARGEST_CODE; modules += 4) {
        const double module = extent / modules;
        if (module < MIN_MODULE_PX) break;
        // Corners in order around the box: top left, top right, bottom
        // right, bottom left.
        const double inset = FINDER_OFFSET_MODULES * module;
        const std::array<cv::Point2d, 4> guesses = {
            cv::Point2d(box.x + inset, box.y + inset),
            cv::Point2d(box.x + box.w - inset, box.y + inset),
            cv::Point2d(box.x + box.w - inset, box.y + box.h - inset),
            cv::Point2d(box.x + inset, box.y + box.h - inset),
        };
        std::array<cv::Point2d, 4> centres;
        std::array<double, 4> scores{};
        for (int k = 0; k < 4; ++k) {
            const std::optional<cv::Point2d> c = finder_centre(gray, guesses[k], module, levels);
            centres[k] = c.value_or(guesses[k]);
            scores[k] = c ? finder_score(gray, *c, module, levels) : -1.0;
        }
        const int data_corner =
            static_cast<int>(std::min_element(scores.begin(), scores.end()) - scores.begin());
        const int corner = (data_corner + 2) % 4;
        const int side_a = (corner + 1) % 4;
        const int side_b = (corner + 3) % 4;
        const double score = std::min({scores[corner], scores[side_a], scores[side_b]});
        const double d = (cv::norm(centres[side_a] - centres[corner]) +
                          cv::norm(centres[side_b] - centres[corner])) /
                         2.0;
        const double spacing = d / (modules - FINDER_MODULES);
        // A code turned in the picture (a rolled camera) fills a larger box
        // than its side; the finders show by how much.
        double widening = 0.0;
        for (const int side : {side_a, side_b}) {
            const cv::Point2d v = centres[side] - centres[corner];
            const double tilt = std::atan2(std::min(std::abs(v.x), std::abs(v.y)),
                                           std::max(std::abs(v.x), std::abs(v.y)));
            widening += (std::cos(tilt) + std::sin(tilt)) / 2.0;
        }
        const double expected = module / widening;
        if (score <= best_score || std::abs(spacing - expected) > SPACING_TOLERANCE * expected) {
            continue;
        }
        best_score = score;
        CodeScale found;
        found.modules = modules;
        found.px_per_mm = d * modules / (modules - FINDER_MODULES) / DetectorConfig::QR_SIZE_MM;
        found.finders = {centres[corner], centres[side_a], centres[side_b]};
        found.corners = {corner, side_a, side_b};
        best = found;
    }
    // A code square on the card has a square box however the picture is
    // rolled; one far from square has been stretched by perspective, and the
    // square reading may then take it for a larger version, or refuse it.
    // Read along its own axes too, the code's size decides; where both agree
    // the square reading, the finer one about face-on, stands. A square box
    // the square reading refuses is left unread: noise, not shear, refused it.
    const bool far_from_square = std::min(box.w, box.h) < SQUARE_BOX_RATIO * std::max(box.w, box.h);
    if (far_from_square) {
        std::optional<CodeScale> sheared = measure_sheared_code(gray, box, levels);
        if (!best || (sheared && sheared->modules != best->modules)) return sheared;
    }
    return best;
}
