#include "detector/marker_scale.h"

#include <algorithm>
#include <cmath>

#include "detector/detector_config.h"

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
std::optional<cv::Point2d> finder_centre(const cv::Mat& gray, cv::Point2d c, double module,
                                         const Levels& levels) {
    const double half = FINDER_WINDOW_MODULES * module;
    for (int iteration = 0; iteration < 5; ++iteration) {
        const int x0 = std::max(0, static_cast<int>(std::ceil(c.x - half)));
        const int x1 = std::min(gray.cols - 1, static_cast<int>(std::floor(c.x + half)));
        const int y0 = std::max(0, static_cast<int>(std::ceil(c.y - half)));
        const int y1 = std::min(gray.rows - 1, static_cast<int>(std::floor(c.y + half)));
        double sw = 0, sx = 0, sy = 0;
        for (int y = y0; y <= y1; ++y) {
            const uchar* row = gray.ptr<uchar>(y);
            for (int x = x0; x <= x1; ++x) {
                const double w = darkness(row[x], levels);
                sw += w;
                sx += w * x;
                sy += w * y;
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

// How much the window about `c` looks like a finder: dark in the middle,
// light on the ring about it. Near 1 for a finder, near 0 for data modules.
double finder_score(const cv::Mat& gray, cv::Point2d c, double module, const Levels& levels) {
    double centre = 0, ring = 0;
    int n_centre = 0, n_ring = 0;
    const int reach = static_cast<int>(std::ceil(2.4 * module));
    for (int dy = -reach; dy <= reach; ++dy) {
        const int y = static_cast<int>(std::lround(c.y)) + dy;
        if (y < 0 || y >= gray.rows) continue;
        for (int dx = -reach; dx <= reach; ++dx) {
            const int x = static_cast<int>(std::lround(c.x)) + dx;
            if (x < 0 || x >= gray.cols) continue;
            const double r = std::max(std::abs(x - c.x), std::abs(y - c.y)) / module;
            const double dark = darkness(gray.at<uchar>(y, x), levels) / (1.0 - PAPER_SHARE);
            if (r <= 1.2) {
                centre += dark;
                ++n_centre;
            } else if (r >= 1.7 && r <= 2.3) {
                ring += dark;
                ++n_ring;
            }
        }
    }
    if (n_centre == 0 || n_ring == 0) return 0.0;
    return centre / n_centre - ring / n_ring;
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
    return best;
}
