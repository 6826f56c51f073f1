#include "detector/finder_screen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <opencv2/imgproc.hpp>

namespace {

// The runs are read off a copy thresholded halfway between the darkest and
// the lightest grey about each pixel, after a 3 x 3 median that takes out
// single noisy pixels and keeps modules of two pixels and more. A code's
// surroundings (a black background, a bright card) pull a local mean far
// from its ink and paper; the halfway grey stays between them.
constexpr int THRESHOLD_MARGIN = 2;
// The darkest and lightest grey are taken from a window reaching past a
// finder's dark centre at the largest modules searched for, on a copy
// reduced fourfold (the levels change slowly, and the window costs a
// sixteenth there), then smoothed and brought back to full size.
constexpr int LEVEL_REDUCTION = 4;
constexpr int LEVEL_WINDOW = 15;
constexpr int SMOOTHING_WINDOW = 7;
constexpr double MOST_MODULE_PX = 18.0;
// Blur, thresholding and perspective move a run's ends by up to about half a
// module; the ratios are held no tighter than that.
constexpr double RUN_LOW = 0.45;
constexpr double RUN_HIGH = 1.55;
constexpr double CENTRE_LOW = 2.1;
constexpr double CENTRE_HIGH = 3.9;
// The column's module may differ from the row's by perspective and a code
// seen at an angle, never by this much.
constexpr double MODULE_AGREEMENT = 1.6;

struct Run {
    int start = 0;
    int length = 0;
    bool dark = false;
};

// The module size of five runs dark, light, dark, light, dark in the ratio
// 1:1:3:1:1, or 0 when they are not in that ratio.
double finder_module(const std::array<int, 5>& runs) {
    const int total = runs[0] + runs[1] + runs[2] + runs[3] + runs[4];
    const double m = total / 7.0;
    if (m < FinderScreen::LEAST_MODULE_PX || m > MOST_MODULE_PX) return 0.0;
    for (const int k : {0, 1, 3, 4}) {
        if (runs[k] < RUN_LOW * m || runs[k] > RUN_HIGH * m) return 0.0;
    }
    if (runs[2] < CENTRE_LOW * m || runs[2] > CENTRE_HIGH * m) return 0.0;
    return m;
}

// Length of the run of pixels equal to `dark` in column `x` from row `y`
// stepping by `step`, at most `limit`.
int column_run(const cv::Mat& dark_mask, int x, int y, int step, bool dark, int limit) {
    int n = 0;
    for (int r = y; r >= 0 && r < dark_mask.rows && n <= limit; r += step, ++n) {
        if ((dark_mask.at<uchar>(r, x) != 0) != dark) break;
    }
    return n;
}

// The column through (x, y), a pixel of a dark centre, read as a finder:
// its module size and the centre's row, or no module when it is none.
std::pair<double, double> column_finder(const cv::Mat& dark_mask, int x, int y, double row_m) {
    const int limit = static_cast<int>(std::ceil(4.0 * MOST_MODULE_PX));
    const int up_centre = column_run(dark_mask, x, y, -1, true, limit);
    const int down_centre = column_run(dark_mask, x, y, 1, true, limit);
    const int top = y - up_centre;  // the first light row above the centre
    const int bottom = y + down_centre;
    const int up_light = column_run(dark_mask, x, top, -1, false, limit);
    const int up_dark = column_run(dark_mask, x, top - up_light, -1, true, limit);
    const int down_light = column_run(dark_mask, x, bottom, 1, false, limit);
    const int down_dark = column_run(dark_mask, x, bottom + down_light, 1, true, limit);
    // A ring cut by the frame's edge is no finder.
    if (top - up_light - up_dark < 0 || bottom + down_light + down_dark > dark_mask.rows) {
        return {0.0, 0.0};
    }
    // Both runs from the centre count row y.
    const double m =
        finder_module({up_dark, up_light, up_centre + down_centre - 1, down_light, down_dark});
    if (m <= 0.0 || m > MODULE_AGREEMENT * row_m || row_m > MODULE_AGREEMENT * m) return {0.0, 0.0};
    return {m, (top + 1 + bottom - 1) / 2.0};
}

}  // namespace

FinderScreen::FinderScreen(const cv::Mat& gray) {
    CV_Assert(gray.type() == CV_8UC1);
    if (gray.rows < 7 || gray.cols < 7) return;
    cv::Mat smooth;
    cv::medianBlur(gray, smooth, 3);
    cv::Mat reduced;
    cv::resize(smooth, reduced, cv::Size(), 1.0 / LEVEL_REDUCTION, 1.0 / LEVEL_REDUCTION,
               cv::INTER_AREA);
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, {LEVEL_WINDOW, LEVEL_WINDOW});
    cv::Mat darkest, lightest, halfway;
    cv::erode(reduced, darkest, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    cv::dilate(reduced, lightest, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    cv::addWeighted(darkest, 0.5, lightest, 0.5, 0.0, halfway);
    cv::blur(halfway, halfway, {SMOOTHING_WINDOW, SMOOTHING_WINDOW}, cv::Point(-1, -1),
             cv::BORDER_REPLICATE);
    cv::Mat local;
    cv::resize(halfway, local, gray.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat below;
    cv::subtract(local, smooth, below);  // saturates at 0 where brighter than the mean
    cv::Mat dark_mask;
    cv::compare(below, THRESHOLD_MARGIN, dark_mask, cv::CMP_GE);

    // Every row crossing a finder's centre confirms it once; they are gathered
    // into one finder per pattern below.
    std::vector<Finder> hits;
    std::vector<Run> runs;
    for (int y = 0; y < dark_mask.rows; ++y) {
        const uchar* row = dark_mask.ptr<uchar>(y);
        runs.clear();
        for (int x = 0; x < dark_mask.cols;) {
            const bool dark = row[x] != 0;
            const int start = x;
            while (x < dark_mask.cols && (row[x] != 0) == dark) ++x;
            runs.push_back({start, x - start, dark});
        }
        for (std::size_t i = 0; i + 5 <= runs.size(); ++i) {
            if (!runs[i].dark) continue;
            const double m = finder_module({runs[i].length, runs[i + 1].length, runs[i + 2].length,
                                            runs[i + 3].length, runs[i + 4].length});
            if (m <= 0.0) continue;
            const Run& centre = runs[i + 2];
            const int cx = centre.start + centre.length / 2;
            const auto [column_m, cy] = column_finder(dark_mask, cx, y, m);
            if (column_m <= 0.0) continue;
            hits.push_back({{centre.start + (centre.length - 1) / 2.0, cy}, (m + column_m) / 2.0});
        }
    }

    // Confirmations within a module or two of each other are one pattern.
    for (const Finder& hit : hits) {
        auto same = std::find_if(finders_.begin(), finders_.end(), [&hit](const Finder& f) {
            return cv::norm(f.centre - hit.centre) < 2.0 * std::max(f.module_px, hit.module_px);
        });
        if (same == finders_.end()) {
            finders_.push_back(hit);
            finders_.back().support = 1;
        } else {
            ++same->support;
        }
    }
}

std::vector<FinderScreen::Finder> FinderScreen::finders_in(const cv::Rect& area,
                                                           int least_support) const {
    std::vector<Finder> inside;
    for (const Finder& f : finders_) {
        if (f.support >= least_support && f.centre.x >= area.x &&
            f.centre.x < area.x + area.width && f.centre.y >= area.y &&
            f.centre.y < area.y + area.height) {
            inside.push_back(f);
        }
    }
    return inside;
}

bool FinderScreen::may_hold_code(const cv::Rect& area) const {
    const std::vector<Finder> inside = finders_in(area);
    const double least_cos = std::cos((90.0 - RIGHT_ANGLE_TOLERANCE_DEG) * CV_PI / 180.0);
    // A side from the corner finder `a` to `b`: its vector and length in
    // modules, when the two are alike in module size.
    auto side = [](const Finder& a, const Finder& b) -> std::optional<cv::Point2d> {
        const double ma = a.module_px;
        const double mb = b.module_px;
        if (std::max(ma, mb) > MODULE_RATIO * std::min(ma, mb)) return std::nullopt;
        const cv::Point2d v = b.centre - a.centre;
        const double modules = cv::norm(v) / ma;
        if (modules < LEAST_SIDE_MODULES || modules > MOST_SIDE_MODULES) return std::nullopt;
        return v;
    };
    for (std::size_t a = 0; a < inside.size(); ++a) {
        for (std::size_t b = 0; b < inside.size(); ++b) {
            if (b == a) continue;
            const std::optional<cv::Point2d> ab = side(inside[a], inside[b]);
            if (!ab) continue;
            for (std::size_t c = b + 1; c < inside.size(); ++c) {
                if (c == a) continue;
                const std::optional<cv::Point2d> ac = side(inside[a], inside[c]);
                if (!ac) continue;
                const double lb = cv::norm(*ab);
                const double lc = cv::norm(*ac);
                if (std::max(lb, lc) > SIDE_RATIO * std::min(lb, lc)) continue;
                if (std::abs(ab->dot(*ac)) / (lb * lc) <= least_cos) return true;
            }
        }
    }
    return false;
}

std::vector<FinderScreen::Triple> FinderScreen::triples(const std::vector<int>& support,
                                                        int most_weak) {
    auto weak = [&support](std::size_t k) { return support[k] < LEAST_SUPPORT ? 1 : 0; };
    std::vector<Triple> found;
    for (int weak_ones = 0; weak_ones <= most_weak; ++weak_ones) {
        for (std::size_t a = 0; a < support.size(); ++a) {
            for (std::size_t b = 0; b < support.size(); ++b) {
                for (std::size_t c = b + 1; c < support.size(); ++c) {
                    if (b != a && c != a && weak(a) + weak(b) + weak(c) == weak_ones) {
                        found.push_back({a, b, c, weak_ones});
                    }
                }
            }
        }
    }
    return found;
}

std::vector<cv::Rect> FinderScreen::code_outlines(const cv::Rect& area) const {
    const std::vector<Finder> inside = finders_in(area, 1);
    const double least_cos = std::cos((90.0 - WIDE_RIGHT_ANGLE_TOLERANCE_DEG) * CV_PI / 180.0);
    std::vector<int> support;
    for (const Finder& f : inside) support.push_back(f.support);
    std::vector<cv::Rect> outlines;
    for (const auto& [a, b, c, weak] : triples(support, 1)) {
        const double m = (inside[a].module_px + inside[b].module_px + inside[c].module_px) / 3.0;
        const std::array<const Finder*, 3> three = {&inside[a], &inside[b], &inside[c]};
        if (std::any_of(three.begin(), three.end(), [m](const Finder* f) {
                return std::max(f->module_px, m) > MODULE_RATIO * std::min(f->module_px, m);
            })) {
            continue;
        }
        const cv::Point2d ab = inside[b].centre - inside[a].centre;
        const cv::Point2d ac = inside[c].centre - inside[a].centre;
        const double lb = cv::norm(ab), lc = cv::norm(ac);
        const double side_modules = (lb + lc) / (2.0 * m);
        if (side_modules < LEAST_SIDE_MODULES || side_modules > MOST_SIDE_MODULES) continue;
        if (std::max(lb, lc) > WIDE_SIDE_RATIO * std::min(lb, lc)) continue;
        if (std::abs(ab.dot(ac)) / (lb * lc) > least_cos) continue;
        // The nearest code size to the finders' spacing; each finder's
        // centre lies 3.5 modules inside its corner of the code.
        const int n =
            21 + 4 * std::max(0, static_cast<int>(std::lround((side_modules - 14.0) / 4.0)));
        const cv::Point2d u = ab * (3.5 / (n - 7));
        const cv::Point2d v = ac * (3.5 / (n - 7));
        const cv::Point2d corner = inside[a].centre;
        const std::array<cv::Point2d, 4> outline = {corner - u - v, corner + ab + u - v,
                                                    corner + ab + ac + u + v, corner + ac - u + v};
        const cv::Rect2d bounds = outline_bounds(outline);
        const double x0 = bounds.x, y0 = bounds.y;
        const double x1 = bounds.x + bounds.width, y1 = bounds.y + bounds.height;
        outlines.emplace_back(
            cv::Point(static_cast<int>(std::lround(x0)), static_cast<int>(std::lround(y0))),
            cv::Point(static_cast<int>(std::lround(x1)), static_cast<int>(std::lround(y1))));
    }
    return outlines;
}
