#include "detector/precise_estimator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detector/detector_config.h"
#include "detector/entry_pool.h"
#include "detector/finger_bridge.h"
#include "detector/homography.h"
#include "detector/line_entry.h"
#include "detector/marker_plane.h"
#include "detector/marker_scale.h"
#include "detector/subpixel.h"

namespace {

constexpr double PRECISE_RAD_TO_DEG = 180.0 / M_PI;
// Finders measure to a few hundredths of a module; a code whose finders lie
// this far from where the plane through both codes puts them was misread,
// or the camera moved since the plane was fitted.
constexpr double PLANE_RESIDUAL_MODULES = 0.15;
// A needle stands at 25 to 90 degrees; anything within this of the
// horizontal is an edge of something else.
constexpr double LEAST_NEEDLE_ANGLE_DEG = 15.0;
// Profiles are sampled every half pixel along the needle.
constexpr double PROFILE_STEP_PX = 0.5;
// Rows kept on either side of a surface edge when its two levels are read:
// clear of a blur of a few pixels, close enough that the block's shading
// does not matter.
constexpr int SURFACE_LEVEL_NEAR = 5;
constexpr int SURFACE_LEVEL_FAR = 14;
constexpr double LEAST_SURFACE_CONTRAST = 15.0;
constexpr double NEEDLE_HEADROOM_MM = 10.0;
constexpr double END_HOLD_MM = 1.5;
constexpr double MAX_SURFACE_SLOPE = 0.1;
// The top face's band: rows kept clear of its upper edge, rows either side of
// its lower edge read for the two faces' levels, and the least step between
// them that counts as an edge (lighting drifts far less over a few rows).
constexpr int BAND_EDGE_CLEAR = 4;
constexpr int BAND_LEVEL_NEAR = 3;
constexpr int BAND_LEVEL_FAR = 8;
constexpr double LEAST_BAND_CONTRAST = 10.0;
// The deepest band looked for below the upper edge: a camera looking down by
// 20 degrees on a block 50 mm deep sees its top face about 17 mm high.
constexpr double BAND_REACH_MM = 25.0;
// The shaft across the band is compared with the face this far to its left
// and right, along the row so that the band's edges cancel.
constexpr double LINE_SIDE_MM = 1.5;
// The shaft goes on for at least this long past any dip in its contrast.
constexpr double ENTRY_HOLD_MM = 1.0;
// Through translucent silicone the shaft's line only dims at its entry: the
// step must stand out of the line's scatter by this many standard errors,
// and leave at most this share of the line's contrast.
constexpr double LEAST_STEP_T = 6.0;
// The end of the line found by its fall must be a step that stands out of
// the line's scatter by this many standard errors: a dip of noise along a
// faint shaft is not its entry.
constexpr double LEAST_END_T = 4.0;
constexpr double MOST_TRANSMITTED = 0.8;
// Past an opaque entry nothing of the line is left: a fifth of its level
// still showing is a shaft seen through the silicone (the same share the
// line past its fall is held to above).
constexpr double LEAST_KEPT_SHARE = 0.2;
// A row's cut across the shaft's line reaches this far either side of its
// centre (half a shaft and a webcam's blur), plus the blur allowed across
// a handle; the line above its entry is read over at least this long.
constexpr double LINE_REACH_MM = 0.5;
constexpr double LEAST_LINE_RUN_MM = 0.5;
// The places the step fits nearly as well may spread along the needle by at
// most this: a step whose place is not known to this leaves the entry unknown.
constexpr double MOST_ENTRY_PLACES_MM = 1.0;
// The faces' levels beside the line are read this far either side of it.
constexpr double LOCAL_FACE_MM = 6.0;
// Wider than any handle (up to 2 mm), narrower than a finger (15 mm): what an
// opening by a square this wide leaves bright is not needle. Its soft rim
// reaches about WIDE_RIM_MM further.
constexpr double WIDE_ELEMENT_MM = 3.5;
constexpr double WIDE_RIM_MM = 1.0;
// A handle is at most 2 mm wide: the standard deviation of its brightness
// across its axis is at most 2 / sqrt(12) mm, plus the blur's. A finger's
// soft rim that the opening left behind is wider.
constexpr double MOST_HANDLE_ACROSS_MM = 0.6;
constexpr double MOST_BLUR_ACROSS_PX = 1.5;
// The shaft across the top face must stand out of the picture's noise by
// this many deviations (the profile along it averages several pixels) to
// place the entry.
constexpr double LEAST_LINE_SIGMAS = 2.5;
constexpr double LEAST_LINE_CONTRAST = 8.0;
// A needle's axis carried across fingers is trusted to this wobble over the
// length it was fitted to, and the depth only while that moves the axis's
// crossing with the surface by no more than MOST_SLACK_MM.
constexpr double AXIS_WOBBLE_PX = 0.5;
constexpr double MOST_SLACK_MM = 1.0;
// The read-out shows the angle to a degree: an axis whose half-pixel wobble
// over the length it was fitted to turns it by more cannot give it.
constexpr double MOST_ANGLE_SLACK_DEG = 1.0;
// A card's edge blurs this far beyond the paper's bright run.
constexpr double PAPER_RIM_MM = 0.5;
// Fewer foreground pixels than this are a speck of noise, not a piece of needle.
constexpr int LEAST_PIECE_AREA = 20;
// The least part of a candidate needle that must lie outside the hand.
constexpr int LEAST_OUTSIDE_PIXELS = 10;
// The handle's lower end, where it falls to the dimmer, thinner shaft: its
// two levels are read this far either side of it, clear of a blur and a
// smear of a few pixels, near enough that the handle's shading does not
// matter.
constexpr double STEP_LEVEL_NEAR_MM = 1.0;
constexpr double STEP_LEVEL_FAR_MM = 3.0;
// The fall must stand out of the profile's noise by this many deviations,
// and neither level may scatter by more than the noise allows plus this
// share of the fall: a coiled or patterned handle, a cap or a shadow that
// leaves either level uncertain leaves the end unmeasured.
constexpr double LEAST_STEP_SIGMAS = 8.0;
constexpr double MOST_LEVEL_SPREAD = 0.15;
// Read along the needle's middle and across its whole width (the handle is
// wider than the shaft), the end must lie in the same place to this.
constexpr double STEP_AGREEMENT_MM = 0.25;
// Wider than half of any handle: the width read across reaches this far from
// the axis, plus the blur.
constexpr double HALF_HANDLE_REACH_MM = 1.0;
// The least shaft that must show beyond the fingers to carry the axis across
// them, and how many stubs beside the fingers are tried.
constexpr double LEAST_BRIDGED_SHAFT_MM = 2.0;
constexpr std::size_t MOST_STUBS_TRIED = 3;
// The most a finger's rim beside a handle's end may move its crossing.
constexpr double END_BIAS_PX = 0.25;

// How far an axis fitted over `support_px` may be turned by the fit's
// half-pixel wobble, in degrees.
double angle_slack_deg(double support_px) {
    return std::atan(AXIS_WOBBLE_PX / std::max(1.0, support_px)) * PRECISE_RAD_TO_DEG;
}

// Brightest channel: a bright needle is bright in some channel whatever its
// metal's colour (steel is grey, copper red).
cv::Mat value_channel(const cv::Mat& bgr) {
    cv::Mat out(bgr.size(), CV_8UC1);
    for (int y = 0; y < bgr.rows; ++y) {
        const cv::Vec3b* in = bgr.ptr<cv::Vec3b>(y);
        uchar* o = out.ptr<uchar>(y);
        for (int x = 0; x < bgr.cols; ++x) o[x] = std::max({in[x][0], in[x][1], in[x][2]});
    }
    return out;
}

// Median of each row over every second column of [x0, x1): the background's
// level on that row, which a needle crossing it a few pixels wide does not
// move.
std::vector<double> row_medians(const cv::Mat& v, int x0, int x1, int y0, int y1) {
    std::vector<double> out;
    std::vector<double> row_values;
    for (int y = y0; y < y1; ++y) {
        row_values.clear();
        const uchar* row = v.ptr<uchar>(y);
        for (int x = x0; x < x1; x += 2) row_values.push_back(row[x]);
        out.push_back(subpixel::median(row_values));
    }
    return out;
}

// The brightness rise from the dark space above to the block below, in a
// profile of row levels: the fractional row (pixel-centre coordinates) where
// it passes halfway between its two levels. Searched near `around` when
// given, else at the profile's largest rise.
std::optional<double> surface_crossing(const std::vector<double>& m,
                                       std::optional<int> around = std::nullopt) {
    const int n = static_cast<int>(m.size());
    if (n < 4) return std::nullopt;
    int best = -1;
    double best_rise = 0;
    const int lo = around ? std::max(2, *around - SURFACE_LEVEL_NEAR) : 2;
    const int hi = around ? std::min(n - 3, *around + SURFACE_LEVEL_NEAR) : n - 3;
    for (int r = lo; r <= hi; ++r) {
        const double rise = (m[r + 1] + m[r + 2]) - (m[r - 1] + m[r - 2]);
        if (rise > best_rise) {
            best_rise = rise;
            best = r;
        }
    }
    if (best < 0) return std::nullopt;
    auto level = [&](int from, int to) {
        std::vector<double> v;
        for (int r = std::max(0, from); r <= std::min(n - 1, to); ++r) v.push_back(m[r]);
        return v.empty() ? std::optional<double>() : subpixel::median(v);
    };
    const std::optional<double> dark = level(best - SURFACE_LEVEL_FAR, best - SURFACE_LEVEL_NEAR);
    const std::optional<double> bright = level(best + SURFACE_LEVEL_NEAR, best + SURFACE_LEVEL_FAR);
    if (!dark || !bright || *bright - *dark < LEAST_SURFACE_CONTRAST) return std::nullopt;
    // Walking up from the bright side, the profile falls through the midpoint.
    const int from = std::min(n - 1, best + SURFACE_LEVEL_NEAR);
    return subpixel::falling_crossing(m, (*dark + *bright) / 2.0, from, -1);
}

// With the camera looking down on the block its top face shows as a band
// below the surface edge, bounded by a second step where the front face
// begins (lit differently, as faces facing up and facing the camera are).
// The fractional row of that step's halfway point in a profile of row levels,
// searched from just below the upper edge `upper` to `reach` rows below it;
// no value without a clear step between two block-bright levels.
std::optional<double> lower_band_edge(const std::vector<double>& m, double upper, int reach) {
    const int n = static_cast<int>(m.size());
    int first = static_cast<int>(std::ceil(upper)) + BAND_EDGE_CLEAR;
    const int last = std::min(n - BAND_LEVEL_FAR - 1, static_cast<int>(upper) + reach);
    if (first - BAND_LEVEL_FAR < 0 || last < first) return std::nullopt;
    // A softer upper edge (more blur, a larger scale) rises over more rows:
    // the search starts where its rise has ended.
    const double dark_level =
        m[static_cast<std::size_t>(std::max(0, static_cast<int>(upper) - SURFACE_LEVEL_NEAR))];
    const int most_first = first + 2 * BAND_EDGE_CLEAR;
    while (first < std::min(last, most_first) &&
           m[first + 2] - m[first - 2] > 0.05 * (m[first + 2] - dark_level)) {
        ++first;
    }
    int best = -1;
    double best_step = 0;
    for (int r = first; r <= last; ++r) {
        const double step = std::abs((m[r + 1] + m[r + 2]) - (m[r - 1] + m[r - 2]));
        if (step > best_step) {
            best_step = step;
            best = r;
        }
    }
    if (best < 0) return std::nullopt;
    auto level = [&](int from, int to) {
        std::vector<double> v;
        for (int r = from; r <= to; ++r) v.push_back(m[r]);
        return subpixel::median(v);
    };
    // The band's level is read where the upper edge's rise has ended.
    const int above_from = std::max(first - 2, best - BAND_LEVEL_FAR);
    if (above_from > best - BAND_LEVEL_NEAR) return std::nullopt;
    const double band = level(above_from, best - BAND_LEVEL_NEAR);
    const double front = level(best + BAND_LEVEL_NEAR, best + BAND_LEVEL_FAR);
    const double dark = level(std::max(0, static_cast<int>(upper) - SURFACE_LEVEL_FAR),
                              std::max(0, static_cast<int>(upper) - SURFACE_LEVEL_NEAR));
    if (std::abs(band - front) < LEAST_BAND_CONTRAST) return std::nullopt;
    // Both sides belong to the block: a fall back to the dark background is
    // the block's lower edge, not a face.
    if (std::min(band, front) - dark < 0.5 * (band - dark)) return std::nullopt;
    const double mid = (band + front) / 2.0;
    if (band > front) return subpixel::falling_crossing(m, mid, best - BAND_LEVEL_NEAR, +1);
    std::vector<double> flipped(m.size());
    for (std::size_t k = 0; k < m.size(); ++k) flipped[k] = -m[k];
    return subpixel::falling_crossing(flipped, -mid, best - BAND_LEVEL_NEAR, +1);
}

// Whether `v[from, to)` steps down at `at` by at least `least_t` standard
// errors of the difference, taken from the scatter about the two levels (two
// samples share a row, so a stretch counts half its samples).
bool steps_down_at(const std::vector<double>& v, int from, double at, int to, double least_t) {
    from = std::max(0, from);
    to = std::min(static_cast<int>(v.size()), to);
    const int split = static_cast<int>(std::lround(at + 0.5));
    if (split - from < 2 || to - split < 2) return false;
    double a = 0, b = 0;
    for (int k = from; k < split; ++k) a += v[static_cast<std::size_t>(k)];
    for (int k = split; k < to; ++k) b += v[static_cast<std::size_t>(k)];
    a /= split - from;
    b /= to - split;
    double cost = 0;
    for (int k = from; k < to; ++k) {
        const double d = v[static_cast<std::size_t>(k)] - (k < split ? a : b);
        cost += d * d;
    }
    const double scatter = std::sqrt(std::max(1e-9, cost / (to - from - 2)));
    return a - b >= least_t * scatter * std::sqrt(2.0 / (split - from) + 2.0 / (to - split));
}

struct Blob {
    cv::Point2d centre;
    cv::Point2d down;     // unit, dy > 0
    double across = 0.0;  // standard deviation across the axis, pixels
    double along = 0.0;   // standard deviation along it
};

// Intensity-weighted centre and axes of the pixels that `take` accepts.
template <class Take>
std::optional<Blob> fit_axis(const cv::Mat& f, const cv::Rect& box, Take&& take) {
    double sw = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int y = box.y; y < box.y + box.height; ++y) {
        const float* row = f.ptr<float>(y);
        for (int x = box.x; x < box.x + box.width; ++x) {
            const double w = take(x, y, row[x]);
            if (w <= 0) continue;
            sw += w;
            sx += w * x;
            sy += w * y;
            sxx += w * x * x;
            syy += w * y * y;
            sxy += w * x * y;
        }
    }
    if (sw <= 0) return std::nullopt;
    const double mx = sx / sw, my = sy / sw;
    const double cxx = sxx / sw - mx * mx, cyy = syy / sw - my * my, cxy = sxy / sw - mx * my;
    const double tr = cxx + cyy;
    const double det = cxx * cyy - cxy * cxy;
    const double disc = std::sqrt(std::max(0.0, tr * tr / 4 - det));
    const double major = tr / 2 + disc;
    const double minor = std::max(0.0, tr / 2 - disc);
    // The major axis's direction, well defined for any orientation (an
    // eigenvector formula loses it for an exactly upright needle).
    const double theta = 0.5 * std::atan2(2 * cxy, cxx - cyy);
    cv::Point2d dir(std::cos(theta), std::sin(theta));
    if (dir.y < 0) dir = -dir;
    return Blob{{mx, my}, dir, std::sqrt(minor), std::sqrt(major)};
}

// Whether the half-resolution mask `hand` (empty for none) covers the
// full-resolution pixel (x, y).
bool masked_at(const cv::Mat& hand, int x, int y) {
    return !hand.empty() &&
           hand.at<uchar>(std::min(y / 2, hand.rows - 1), std::min(x / 2, hand.cols - 1)) != 0;
}

// `hand` (half resolution, empty for none) leaves out what it covers.
double noise_sigma(const cv::Mat& f, const cv::Mat& hand = {}) {
    std::vector<double> magnitudes;
    for (int y = 0; y < f.rows; y += 2) {
        const float* row = f.ptr<float>(y);
        for (int x = 0; x < f.cols; x += 3) {
            if (!masked_at(hand, x, y)) magnitudes.push_back(std::abs(row[x]));
        }
    }
    return magnitudes.empty() ? 0.0 : 1.4826 * subpixel::median(std::move(magnitudes));
}

// A crossing in a profile, in samples, with its standard error from the
// profile's noise and its slope there.
struct Crossing {
    double index = 0.0;
    double sigma = 0.0;
};

// Where `profile` falls from a brighter level above (at higher indices) to a
// dimmer one below, searched downward from `from` to no lower than `lo`: the
// crossing halfway between the levels read `near` to `far` samples either
// side of it, in the smoothed profile. No value unless both levels are flat
// and the fall between them clear against `noise`, the profile's deviation.
std::optional<Crossing> lower_step(const std::vector<double>& profile,
                                   const std::vector<double>& smooth, int lo, int from, int near,
                                   int far, double noise) {
    const int n = static_cast<int>(profile.size());
    auto level = [&](int a, int b, double* spread = nullptr) -> std::optional<double> {
        if (a < 0 || b >= n || b - a < 2) return std::nullopt;
        std::vector<double> values(profile.begin() + a, profile.begin() + b + 1);
        const double centre = subpixel::median(values);
        if (spread) {
            for (double& v : values) v = std::abs(v - centre);
            *spread = 1.4826 * subpixel::median(std::move(values));
        }
        return centre;
    };
    const std::optional<double> above0 = level(from, from + far);
    const std::optional<double> below0 = level(lo - far, lo);
    if (!above0 || !below0 || *above0 - *below0 < LEAST_STEP_SIGMAS * noise) return std::nullopt;
    const std::optional<double> first =
        subpixel::lasting_falling_crossing(smooth, (*above0 + *below0) / 2.0, from, -1, near);
    if (!first || *first < lo) return std::nullopt;
    const int at = static_cast<int>(std::lround(*first));
    double spread_above = 0, spread_below = 0;
    const std::optional<double> above = level(at + near, at + far, &spread_above);
    const std::optional<double> below = level(at - far, at - near, &spread_below);
    if (!above || !below) return std::nullopt;
    const double fall = *above - *below;
    if (fall < LEAST_STEP_SIGMAS * noise ||
        std::max(spread_above, spread_below) > 2.0 * noise + MOST_LEVEL_SPREAD * fall) {
        return std::nullopt;
    }
    const std::optional<double> c =
        subpixel::lasting_falling_crossing(smooth, (*above + *below) / 2.0, at + near, -1, near);
    if (!c || std::abs(*c - *first) > near) return std::nullopt;
    const int i = std::clamp(static_cast<int>(std::lround(*c)), 1, n - 2);
    const double slope = (smooth[i + 1] - smooth[i - 1]) / 2.0;
    if (!(slope > 0)) return std::nullopt;
    // The smoothing averages five samples.
    return Crossing{*c, noise / std::sqrt(5.0) / slope};
}

cv::Rect component_box(const cv::Mat& stats, int i) {
    return {stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
            stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT)};
}

// The axis of component `i` of `labels` (`stats` from
// connectedComponentsWithStats), over its own pixels of `f`. None for a speck
// or for a component reaching the region's left or right side, where the
// markers' paper and the background come in.
std::optional<Blob> piece_axis(const cv::Mat& f, const cv::Mat& labels, const cv::Mat& stats,
                               int i) {
    const cv::Rect box = component_box(stats, i);
    if (stats.at<int>(i, cv::CC_STAT_AREA) < LEAST_PIECE_AREA || box.x == 0 ||
        box.x + box.width == f.cols) {
        return std::nullopt;
    }
    return fit_axis(f, box, [&](int px, int py, float v) {
        return labels.at<int>(py, px) == i ? static_cast<double>(v) : 0.0;
    });
}

// The largest elongated bright object in the foreground no wider than a
// handle, clear of the region's sides (where the markers' paper may show).
// A needle reaches out of a hand that holds it; a thin bright thing wholly
// inside the hand (a sliver of skin between two fingers' outlines) is skin.
std::optional<Blob> find_needle_blob(const cv::Mat& f, double threshold, double ppm,
                                     const cv::Mat& hand) {
    const double most_across = MOST_HANDLE_ACROSS_MM * ppm + MOST_BLUR_ACROSS_PX;
    cv::Mat mask = f > threshold;
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    std::optional<Blob> best;
    int best_area = 0;
    for (int i = 1; i < count; ++i) {
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (area <= best_area) continue;
        const cv::Rect box = component_box(stats, i);
        const int x = box.x, y = box.y, w = box.width, h = box.height;
        const std::optional<Blob> blob = piece_axis(f, labels, stats, i);
        if (!blob || blob->along < 3.0 * std::max(0.5, blob->across)) continue;
        if (blob->across > most_across) continue;
        const double angle = std::atan2(blob->down.y, std::abs(blob->down.x)) * PRECISE_RAD_TO_DEG;
        if (angle < LEAST_NEEDLE_ANGLE_DEG) continue;
        if (!hand.empty()) {
            int outside = 0;
            for (int py = y; py < y + h; ++py) {
                const int* l = labels.ptr<int>(py);
                for (int px = x; px < x + w; ++px) {
                    outside += l[px] == i && !masked_at(hand, px, py);
                }
            }
            if (outside < std::max(LEAST_OUTSIDE_PIXELS, area / 4)) continue;
        }
        best = blob;
        best_area = area;
    }
    return best;
}

// Refits the axis through every foreground pixel near the first fit, the
// faint shaft included, weighted by brightness. Only whole cuts across the
// needle count: where the hand's mask reaches into a cut, its slanted edge
// takes more of one side than of the other and would turn the axis.
// `over_hand` says whether the axis returned still rests on pixels under the
// hand (too little of the piece showed outside it for a refit): a finger's
// rim beside the handle leans such an axis toward the finger's outline.
Blob refine_axis(const cv::Mat& f, const Blob& first, double threshold, const cv::Mat& hand,
                 bool& over_hand) {
    Blob axis = first;
    over_hand = !hand.empty();
    const int span = static_cast<int>(std::ceil(std::hypot(f.cols, f.rows))) + 1;
    std::vector<char> cut;
    std::vector<double> in_cut;
    for (int pass = 0; pass < 2; ++pass) {
        const double reach = std::max(3.0, 3.0 * axis.across + 2.0);
        const cv::Point2d n(-axis.down.y, axis.down.x);
        auto along_bin = [&](int x, int y) {
            return span + static_cast<int>(std::lround((x - axis.centre.x) * axis.down.x +
                                                       (y - axis.centre.y) * axis.down.y));
        };
        cut.assign(static_cast<std::size_t>(2 * span + 1), 0);
        if (!hand.empty()) {
            for (int y = 0; y < f.rows; ++y) {
                for (int x = 0; x < f.cols; ++x) {
                    const double d = (x - axis.centre.x) * n.x + (y - axis.centre.y) * n.y;
                    if (std::abs(d) <= reach + 1.0 && masked_at(hand, x, y)) {
                        cut[static_cast<std::size_t>(along_bin(x, y))] = 1;
                    }
                }
            }
        }
        // Noise just over the floor, spread along the whole band, would
        // outweigh a short piece of handle: each pixel counts by how far it
        // stands over the floor, and only in cuts across the band that hold
        // more than noise does.
        auto weight = [&](int x, int y, float v) {
            if (v <= threshold || cut[static_cast<std::size_t>(along_bin(x, y))]) return 0.0;
            const double d = (x - axis.centre.x) * n.x + (y - axis.centre.y) * n.y;
            return std::abs(d) <= reach ? v - threshold : 0.0;
        };
        in_cut.assign(cut.size(), 0.0);
        for (int y = 0; y < f.rows; ++y) {
            const float* row = f.ptr<float>(y);
            for (int x = 0; x < f.cols; ++x) {
                const double w = weight(x, y, row[x]);
                if (w > 0) in_cut[static_cast<std::size_t>(along_bin(x, y))] += w;
            }
        }
        const std::optional<Blob> next =
            fit_axis(f, cv::Rect(0, 0, f.cols, f.rows), [&](int x, int y, float v) {
                const double w = weight(x, y, v);
                return w > 0 && in_cut[static_cast<std::size_t>(along_bin(x, y))] >= 2.0 * threshold
                           ? w
                           : 0.0;
            });
        // The faint pixels may only sharpen the axis, never turn it level;
        // too short a piece outside the hand leaves the first fit.
        if (!next || next->along < 3.0 ||
            std::atan2(next->down.y, std::abs(next->down.x)) * PRECISE_RAD_TO_DEG <
                LEAST_NEEDLE_ANGLE_DEG) {
            break;
        }
        // A refit may sharpen the axis by what the two fits' wobble allows;
        // turned further, it follows another thing (the block's edge, a
        // finger's rim) that its few pixels clear of the hand reach.
        const double turn = std::asin(std::min(1.0, std::abs(next->down.x * axis.down.y -
                                                             next->down.y * axis.down.x))) *
                            PRECISE_RAD_TO_DEG;
        if (turn > angle_slack_deg(std::sqrt(12.0) * next->along) +
                       angle_slack_deg(std::sqrt(12.0) * axis.along)) {
            break;
        }
        axis = *next;
        over_hand = false;
    }
    return axis;
}

// Where the fingers' mask reaches the surface's edge, the fingers may rest on
// the top face or only reach down to its edge in front of the dark space
// above it, the face in plain sight below them. A finger on the face is wide:
// it moves the face's level over far more than a needle's width, which a
// median wider than any needle keeps and a shaft's line does not survive.
// The face under such columns is compared, row by row, with the face read
// just beside them on either side (a lighting gradient across the face is
// followed between the two); what departs from it by more than `threshold`,
// and a finger's soft rim around that, stays covered. Marks `covered` (the
// band's rows from `first`, 255 on every column under the mask) clear where
// the face shows; only under the fingers (`resting`), never under a card.
void uncover_face(const cv::Mat& value, const uchar* resting, int first, int from, int last,
                  double threshold, double ppm, cv::Mat& covered) {
    const int cols = value.cols;
    const int wide = 2 * static_cast<int>(std::ceil(WIDE_ELEMENT_MM * ppm / 2.0)) + 1;
    const int side = static_cast<int>(std::lround(std::max(2.0, LINE_SIDE_MM * ppm)));
    const int rows = last - from + 1;
    if (rows < 1) return;
    cv::Mat smooth;
    cv::medianBlur(value(cv::Rect(0, from, cols, rows)), smooth, std::min(wide, 255));
    cv::Mat finger = cv::Mat::zeros(rows, cols, CV_8UC1);
    bool any_clear = false;
    for (int a = 0; a < cols;) {
        if (!resting[a]) {
            ++a;
            continue;
        }
        int b = a;
        while (b < cols && resting[b]) ++b;
        // The face beside the run, clear of its rim.
        const int l1 = a - side, l0 = std::max(0, l1 - wide);
        const int r0 = b + side, r1 = std::min(cols, r0 + wide);
        const bool has_l = l1 - l0 >= side, has_r = r1 - r0 >= side;
        for (int y = 0; y < rows; ++y) {
            const uchar* m = smooth.ptr<uchar>(y);
            uchar* k = finger.ptr<uchar>(y);
            auto mean = [&](int x0, int x1) {
                double sum = 0;
                for (int x = x0; x < x1; ++x) sum += m[x];
                return sum / (x1 - x0);
            };
            if (!has_l && !has_r) {
                for (int x = a; x < b; ++x) k[x] = 255;
                continue;
            }
            const double left = has_l ? mean(l0, l1) : mean(r0, r1);
            const double right = has_r ? mean(r0, r1) : left;
            const double xl = (l0 + l1 - 1) / 2.0, xr = (r0 + r1 - 1) / 2.0;
            for (int x = a; x < b; ++x) {
                const double level = left + (right - left) * (x - xl) / std::max(1.0, xr - xl);
                if (std::abs(m[x] - level) > threshold) {
                    k[x] = 255;
                } else {
                    any_clear = true;
                }
            }
        }
        a = b;
    }
    if (!any_clear) return;
    const int rim = 2 * static_cast<int>(std::ceil(WIDE_RIM_MM * ppm)) + 1;
    cv::dilate(finger, finger, cv::getStructuringElement(cv::MORPH_ELLIPSE, {rim, rim}));
    for (int y = 0; y < rows; ++y) {
        const uchar* k = finger.ptr<uchar>(y);
        uchar* c = covered.ptr<uchar>(from + y - first);
        for (int x = 0; x < cols; ++x) {
            if (resting[x] && !k[x]) c[x] = 0;
        }
    }
}

// The top face's band below the surface, where a camera looking down sees
// the shaft cross it as a line: each pixel's contrast against the face a
// little to its left and right along its row (the band's edges cancel), rows
// within the edges' blur and fingers resting on the block left out (`covered`
// marks the fingers and the cards' paper, `fingers` the fingers alone).
// Empty without a band.
FaceBand face_band(const cv::Mat& value, const std::vector<double>& levels, double surface,
                   const cv::Mat& covered, const cv::Mat& fingers, double threshold, double ppm) {
    FaceBand band;
    const std::optional<double> bottom =
        lower_band_edge(levels, surface, static_cast<int>(std::ceil(BAND_REACH_MM * ppm)));
    const int first = covered.rows;
    if (!bottom || first <= 0) return band;
    const int last = std::min(value.rows - 1, static_cast<int>(std::floor(*bottom)) - 2);
    const int clear = static_cast<int>(std::ceil(surface)) + 2;
    if (last - std::max(first, clear) < 2) return band;
    const int side = static_cast<int>(std::lround(std::max(2.0, LINE_SIDE_MM * ppm)));
    band.contrast = cv::Mat::zeros(last - first + 1, value.cols, CV_32FC1);
    band.covered = cv::Mat(band.contrast.size(), CV_8UC1, cv::Scalar(255));
    const uchar* resting = covered.ptr<uchar>(covered.rows - 1);
    const int from = std::max(first, clear);
    cv::Mat hidden(band.covered.size(), CV_8UC1, cv::Scalar(0));
    for (int y = from; y <= last; ++y) {
        uchar* h = hidden.ptr<uchar>(y - first);
        for (int x = 0; x < value.cols; ++x) h[x] = resting[x] ? 255 : 0;
    }
    uncover_face(value, fingers.ptr<uchar>(fingers.rows - 1), first, from, last, threshold, ppm,
                 hidden);
    std::vector<double> magnitudes;
    for (int y = from; y <= last; ++y) {
        const uchar* v = value.ptr<uchar>(y);
        const uchar* h = hidden.ptr<uchar>(y - first);
        float* c = band.contrast.ptr<float>(y - first);
        uchar* k = band.covered.ptr<uchar>(y - first);
        for (int x = side; x < value.cols - side; ++x) {
            if (h[x] || h[x - side] || h[x + side]) continue;
            c[x] = static_cast<float>(v[x] - (v[x - side] + v[x + side]) / 2.0);
            k[x] = 0;
            magnitudes.push_back(std::abs(c[x]));
        }
    }
    if (magnitudes.size() < 16) return {};
    band.sigma = std::max(0.5, 1.4826 * subpixel::median(std::move(magnitudes)));
    return band;
}

// With fingers beside the handle's top, the fingers' mask (grown by their
// soft rim) may reach over the end though the end is in plain sight: a
// stub of handle a few millimetres long beside a finger. Where the handle's
// profile falls for good from `peak` (the first fall through half of
// `level`), the end counts when the picture as it is (`bare`, fingers
// included) shows that nothing goes on beyond it: past a ramp as long as the
// handle's own rise to its level inside the end (a symmetric blur makes both
// sides alike), for `look` samples, the light beyond neither rises (a
// handle going on behind a finger meets the finger's edge) by more than the
// noise (`noise`, of `bare`) allows, nor is bright enough to move the
// halfway crossing by more than END_BIAS_PX (a finger's soft rim beside the
// end adds half its light to the crossing's level).
std::optional<double> end_beside_fingers(const std::vector<double>& smooth,
                                         const std::vector<double>& bare, double level, int peak,
                                         int hold, int look, double noise) {
    const std::optional<double> end =
        subpixel::lasting_falling_crossing(smooth, level / 2.0, peak, +1, hold);
    if (!end || bare.size() != smooth.size()) return std::nullopt;
    int inside = static_cast<int>(std::floor(*end));
    while (inside > peak && smooth[static_cast<std::size_t>(inside)] < 0.9 * level) --inside;
    const int ramp = static_cast<int>(std::ceil(*end)) - inside;
    const int from = static_cast<int>(std::ceil(*end)) + ramp;
    const int to = from + look;
    const int i = static_cast<int>(std::lround(*end));
    if (to >= static_cast<int>(bare.size()) || i < 1) return std::nullopt;
    const double slope =
        (smooth[static_cast<std::size_t>(i - 1)] - smooth[static_cast<std::size_t>(i + 1)]) /
        (2.0 * PROFILE_STEP_PX);
    if (!(slope > 0)) return std::nullopt;
    const double first = bare[static_cast<std::size_t>(from)];
    for (int k = from; k <= to; ++k) {
        const double b = bare[static_cast<std::size_t>(k)];
        if (b - first > 3.0 * noise || std::max(0.0, b) / 2.0 / slope > END_BIAS_PX) {
            return std::nullopt;
        }
    }
    return end;
}

// Whether a piece of needle fitted partly under the fingers' mask runs along
// a finger's outline: over a third of its length or more, the picture as it
// is (`bare`, fingers included) differs on the two sides of the axis, just
// beyond the piece's own light, by more than `threshold`. A finger's soft
// rim on one side of so much of the piece leans its axis toward the finger;
// a rim reaching only the end of a piece that stands clear of the fingers,
// or fingers alike on both sides, leave it.
bool beside_outline(const cv::Mat& bare, const cv::Mat& hand, const Blob& piece, double threshold) {
    if (bare.empty() || hand.empty()) return false;
    const cv::Point2d n(-piece.down.y, piece.down.x);
    const double beyond = 3.0 * piece.across + 1.0;
    const double half = std::sqrt(3.0) * piece.along;
    int cuts = 0, uneven = 0;
    for (double t = -half; t <= half; t += 1.0) {
        const cv::Point2d p = piece.centre + piece.down * t;
        const std::optional<double> l = subpixel::bilinear(bare, p - n * beyond);
        const std::optional<double> r = subpixel::bilinear(bare, p + n * beyond);
        if (!l || !r) continue;
        ++cuts;
        uneven += std::abs(*l - *r) > threshold;
    }
    return 3 * uneven >= cuts && cuts > 0;
}

// The component of `labels` at `near` (or at a pixel next to it), as a mask;
// empty where there is none.
cv::Mat component_at(const cv::Mat& labels, cv::Point2d near) {
    int best = 0;
    for (int dy = -1; dy <= 1 && !best; ++dy) {
        for (int dx = -1; dx <= 1 && !best; ++dx) {
            const int x = static_cast<int>(std::lround(near.x)) + dx;
            const int y = static_cast<int>(std::lround(near.y)) + dy;
            if (x >= 0 && y >= 0 && x < labels.cols && y < labels.rows) best = labels.at<int>(y, x);
        }
    }
    if (!best) return {};
    return labels == best;
}

// Whether an axis fitted to a short piece of needle would be carried across
// fingers to the surface with too little lever to be trusted there: the
// reliability rule's own test (half a pixel of wobble over the length fitted
// to, moving the crossing with the surface by more than MOST_SLACK_MM),
// applied to the piece's extent before the needle is measured.
bool too_short_to_carry(const Blob& axis, const cv::Mat& hand, int rows, double ppm) {
    if (hand.empty() || !(axis.down.y > 0)) return false;
    const double half = std::sqrt(3.0) * axis.along;
    bool carried = false;
    for (double t = 0.0; !carried; t += 1.0) {
        const cv::Point2d p = axis.centre + axis.down * t;
        if (p.y >= rows) break;
        carried =
            masked_at(hand, static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
    }
    if (!carried) return false;
    const double top_y = axis.centre.y - axis.down.y * half;
    const double visible_mm = (rows - top_y) / axis.down.y / ppm;
    const double slack_mm = visible_mm * std::abs(axis.down.x) / axis.down.y * AXIS_WOBBLE_PX /
                            std::max(1.0, 2.0 * half);
    return slack_mm > MOST_SLACK_MM;
}

// Fingers over the handle's lower half may leave a stub of handle above them
// that is too short to be taken for a needle, or whose axis cannot be carried
// down to the surface: the axis then runs from the stub across the fingers
// to the shaft seen beyond them (see finger_bridge.h). `found` is the needle
// found on its own, when there is one; `covered` marks the fingers and the
// cards' paper at full resolution.
std::optional<Blob> bridge_hand(const cv::Mat& f, const cv::Mat& covered, const FaceBand& band,
                                const std::optional<Blob>& found, double threshold, double sigma,
                                double ppm) {
    const double most_across = MOST_HANDLE_ACROSS_MM * ppm + MOST_BLUR_ACROSS_PX;
    const double least_shaft_px = std::max(4.0, LEAST_BRIDGED_SHAFT_MM * ppm);
    cv::Mat labels, stats, centroids;
    const int count =
        cv::connectedComponentsWithStats(f > threshold, labels, stats, centroids, 8, CV_32S);
    std::vector<std::pair<int, int>> stubs;  // area, label
    if (found) {
        const cv::Mat piece = component_at(labels, found->centre);
        if (piece.empty()) return std::nullopt;
        std::optional<FingerBridge> b =
            bridge_fingers(f, covered, piece, sigma, least_shaft_px, band);
        // A stub below the fingers, too short for the angle: the shaft
        // that goes on from its lower end carries the axis, as the shaft
        // beyond fingers does.
        if (!b) b = bridge_fingers(f, covered | piece, piece, sigma, least_shaft_px, band);
        if (!b) return std::nullopt;
        return Blob{b->centre, b->down, b->across_px, b->support_px / std::sqrt(12.0)};
    }
    cv::Mat near_hand;
    cv::dilate(covered, near_hand, cv::Mat());
    for (int i = 1; i < count; ++i) {
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        const cv::Rect box = component_box(stats, i);
        const int x = box.x, y = box.y, w = box.width, h = box.height;
        const std::optional<Blob> blob = piece_axis(f, labels, stats, i);
        if (!blob || blob->across > most_across) continue;
        // A stub is held: it touches the fingers.
        bool touches = false;
        for (int py = y; py < y + h && !touches; ++py) {
            for (int px = x; px < x + w && !touches; ++px) {
                touches = labels.at<int>(py, px) == i && near_hand.at<uchar>(py, px) != 0;
            }
        }
        if (touches) stubs.emplace_back(area, i);
    }
    std::sort(stubs.rbegin(), stubs.rend());
    for (std::size_t k = 0; k < std::min<std::size_t>(stubs.size(), MOST_STUBS_TRIED); ++k) {
        const std::optional<FingerBridge> b =
            bridge_fingers(f, covered, labels == stubs[k].second, sigma, least_shaft_px, band);
        if (b) return Blob{b->centre, b->down, b->across_px, b->support_px / std::sqrt(12.0)};
    }
    return std::nullopt;
}

// The shaft's line across the top face as one frame reads it: each row's
// ink from row `first` on, the face's lower edge's blur over rows
// [edge_from, edge_to) of it, and the least run of rows either side of a step.
struct FaceLine {
    int first = 0;
    std::vector<double> ink;
    int edge_from = 0, edge_to = 0, least_rows = 2;
};

// The row (fractional, between two rows) where the shaft's line across the
// top face, between the face's upper edge at `upper` and its lower edge at
// `lower`, steps down into translucent silicone: each row's whole cut across
// the line, read from row `line_from` (where the line first shows, when the
// handle ends inside the band; 0 otherwise) down to row `last`, the edges'
// blur left out. `sign` is -1 for a line darker than the face. No value when the step does not
// stand out of the line's own scatter, or its place is not known to MOST_ENTRY_PLACES_MM along the
// needle (`steepness` is the needle's direction's vertical component). The
// line read goes to `line`, whether or not it places the step.
std::optional<double> translucent_entry_row(const cv::Mat& value, double upper, double lower,
                                            double line_from, int last,
                                            const std::function<double(double)>& x_of, double sign,
                                            double ppm, double steepness, FaceLine& line) {
    // The faces' edges are read beside the line, where a slightly rolled
    // camera's slant does not smear them as across the whole region.
    const double local_half = LOCAL_FACE_MM * ppm;
    const double x_mid = x_of((upper + lower) / 2.0);
    const int x0 = std::max(0, static_cast<int>(std::floor(x_mid - local_half)));
    const int x1 = std::min(value.cols, static_cast<int>(std::ceil(x_mid + local_half)));
    const int rows = std::min(value.rows, last + 1);
    if (x1 - x0 < 8 || rows < 8) return std::nullopt;
    const std::vector<double> local = row_medians(value, x0, x1, 0, rows);
    const int band_rows = static_cast<int>(std::ceil(lower - upper)) + BAND_LEVEL_FAR;
    const std::optional<double> local_upper =
        surface_crossing(local, static_cast<int>(std::lround(upper)));
    if (!local_upper) return std::nullopt;
    const std::optional<double> local_lower = lower_band_edge(local, *local_upper, band_rows);
    if (!local_lower || std::abs(*local_lower - lower) > BAND_LEVEL_FAR) return std::nullopt;
    upper = *local_upper;
    lower = *local_lower;
    const int reach = std::clamp(static_cast<int>((lower - upper) / 2.0), 2, BAND_LEVEL_FAR);
    const std::optional<double> upper_spread = edge_spread_rows(local, upper, reach);
    const std::optional<double> lower_spread = edge_spread_rows(local, lower, reach);
    if (!upper_spread || !lower_spread) return std::nullopt;
    // A row cuts the line over its width over the line's steepness.
    const double half_width =
        (LINE_REACH_MM * ppm + MOST_BLUR_ACROSS_PX) / std::max(0.25, steepness);
    // Half an edge's spread either side of it leaves a tenth of the change
    // between its two levels.
    // The handle may end inside the band, as bright as the face or brighter:
    // the line above the step is the shaft's, read from where it shows.
    const int first = static_cast<int>(std::ceil(std::max(upper + *upper_spread / 2.0, line_from)));
    std::vector<double> ink = line_ink(
        value, first, last + 1, [&](int y) { return x_of(y); }, half_width,
        std::max(2.0, LINE_SIDE_MM * ppm));
    for (double& v : ink) v *= sign;
    const int edge_from = static_cast<int>(std::floor(lower - *lower_spread / 2.0)) - first + 1;
    const int edge_to = static_cast<int>(std::ceil(lower + *lower_spread / 2.0)) - first;
    // The picture blurs the step as much as the face's upper edge: its place
    // is told by the line's levels beyond that blur on either side.
    const int least_rows =
        static_cast<int>(std::ceil(std::max({2.0, LEAST_LINE_RUN_MM * ppm, *upper_spread})));
    line = FaceLine{first, ink, edge_from, edge_to, least_rows};
    const std::optional<LineStep> step =
        line_step_down(ink, 0, edge_from, edge_to, least_rows, LEAST_STEP_T, MOST_TRANSMITTED);
    // A row is 1 / ppm millimetres of the plane, and along the needle 1 /
    // steepness times that.
    if (!step || (step->last_row - step->first_row) / (ppm * std::max(0.25, steepness)) >
                     MOST_ENTRY_PLACES_MM) {
        return std::nullopt;
    }
    return first + step->row;
}

// Whether the shaft's line across the face goes on past `fall_row`, where its
// centre's contrast fell for good: an opaque block hides the shaft past its
// entry, and its face there shows nothing of it, while translucent silicone
// shows the shaft inside it, dimmed further the deeper it runs, so that the
// line's centre may fade out below its entry. The line's whole cut across
// it, past the fall's blur down the top face and on across the front face,
// says which: it goes on when its level there keeps LEAST_KEPT_SHARE of the
// line's level above the fall and stands out of its own scatter by
// LEAST_STEP_T standard errors, with two neighbouring rows counted as one
// (blur and compression blocks make neighbours' noise alike).
bool line_goes_on(const FaceLine& line, double fall_row) {
    const int n = static_cast<int>(line.ink.size());
    const double fall = fall_row - line.first;
    const int above_to = static_cast<int>(std::floor(fall)) - line.least_rows;
    const int past_from = static_cast<int>(std::ceil(fall)) + line.least_rows;
    std::vector<double> above, past;
    for (int r = 0; r < std::min(n, above_to); ++r) {
        above.push_back(line.ink[static_cast<std::size_t>(r)]);
    }
    for (int r = std::max(0, past_from); r < n; ++r) {
        if (r >= line.edge_from && r < line.edge_to) continue;
        past.push_back(line.ink[static_cast<std::size_t>(r)]);
    }
    if (static_cast<int>(above.size()) < line.least_rows ||
        static_cast<int>(past.size()) < line.least_rows) {
        return false;
    }
    const double level = subpixel::median(above);
    double mean = 0;
    for (double v : past) mean += v;
    mean /= static_cast<double>(past.size());
    double squares = 0;
    for (double v : past) squares += (v - mean) * (v - mean);
    const double scatter = std::sqrt(squares / static_cast<double>(past.size() - 1));
    const double error = scatter / std::sqrt(past.size() / 2.0);
    return level > 0 && mean >= LEAST_KEPT_SHARE * level && mean >= LEAST_STEP_T * error;
}

// With fingers over the handle's top, its lower end may lie on the top
// face's band: the handle reaches past the band's upper edge at `upper` and
// ends above the shaft's entry at `entry_row`, where the line's whole cut
// across the band changes from the handle's to the shaft's. The fractional
// row of that change, read between the edge's blur and the entry's (`x_of`
// gives the line's column, `steepness` the needle's direction's vertical
// component); no value without one change that stands out of the line's
// scatter and is placed to MOST_ENTRY_PLACES_MM along the needle.
std::optional<double> band_junction_row(const cv::Mat& value, double upper, double entry_row,
                                        const std::function<double(double)>& x_of, double ppm,
                                        double steepness) {
    const double local_half = LOCAL_FACE_MM * ppm;
    const double x_mid = x_of((upper + entry_row) / 2.0);
    const int x0 = std::max(0, static_cast<int>(std::floor(x_mid - local_half)));
    const int x1 = std::min(value.cols, static_cast<int>(std::ceil(x_mid + local_half)));
    const int rows = std::min(value.rows, static_cast<int>(std::ceil(entry_row)) + 1);
    if (x1 - x0 < 8 || rows < 8) return std::nullopt;
    const std::vector<double> local = row_medians(value, x0, x1, 0, rows);
    const std::optional<double> local_upper =
        surface_crossing(local, static_cast<int>(std::lround(upper)));
    if (!local_upper) return std::nullopt;
    const int reach =
        std::clamp(static_cast<int>((entry_row - *local_upper) / 2.0), 2, BAND_LEVEL_FAR);
    const std::optional<double> spread = edge_spread_rows(local, *local_upper, reach);
    if (!spread) return std::nullopt;
    // The cut spans the handle's whole width, its sides the face beyond it.
    const double half_width =
        (HALF_HANDLE_REACH_MM * ppm + MOST_BLUR_ACROSS_PX) / std::max(0.25, steepness);
    const int first = static_cast<int>(std::ceil(*local_upper + *spread / 2.0));
    const int last = static_cast<int>(std::floor(entry_row - *spread / 2.0));
    const std::vector<double> ink = line_ink(
        value, first, last + 1, [&](int y) { return x_of(y); }, half_width,
        std::max(2.0, LINE_SIDE_MM * ppm));
    const int least_rows =
        static_cast<int>(std::ceil(std::max({2.0, LEAST_LINE_RUN_MM * ppm, *spread})));
    const std::optional<LineStep> change =
        line_change(ink, 0, static_cast<int>(ink.size()), least_rows, *spread);
    if (!change || change->t < LEAST_STEP_T ||
        (change->last_row - change->first_row) / (ppm * std::max(0.25, steepness)) >
            MOST_ENTRY_PLACES_MM) {
        return std::nullopt;
    }
    return first + change->row;
}

}  // namespace

PreciseFindings measure_precise(const cv::Mat& frame, const BBox& L, const BBox& R,
                                double shaft_length_mm, const std::optional<MarkerPlane>& known,
                                LensModel* lens, const EntryStepPool* still_entry) {
    PreciseFindings out;
    if (frame.empty() || frame.type() != CV_8UC3) return out;
    // With a calibrated lens the plane is fitted, and the region looked at,
    // in the picture an ideal pinhole camera would take; the frame's own
    // pixels are reached through the lens only where they are sampled.
    auto undistorted = [&](cv::Point2d p) { return lens ? lens->undistort(p) : p; };
    auto distorted = [&](cv::Point2d p) { return lens ? lens->distort(p) : p; };

    // Geometry: the plane through both codes when both can be read; with one
    // hidden, the plane of earlier frames as far as the visible code still
    // lies where it says (the tracker holds the hidden one's box).
    cv::Mat gray;
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    std::optional<CodeScale> left_code = measure_code_scale(gray, L);
    std::optional<CodeScale> right_code = measure_code_scale(gray, R);
    if (left_code) left_code = edge_centred(gray, *left_code, lens);
    if (right_code) right_code = edge_centred(gray, *right_code, lens);
    std::optional<MarkerPlane> plane;
    if (left_code && right_code) {
        plane = fit_marker_plane(*left_code, *right_code);
        out.geometry_ok = plane && plane->residual_modules <= PLANE_RESIDUAL_MODULES;
        out.fitted = out.geometry_ok;
    } else if (left_code || right_code) {
        const bool is_left = left_code.has_value();
        const CodeScale& seen = is_left ? *left_code : *right_code;
        if (known && code_residual_modules(*known, seen, is_left) <= PLANE_RESIDUAL_MODULES) {
            plane = known;
            out.geometry_ok = true;
        } else {
            const BBox& other = is_left ? R : L;
            plane = single_code_plane(seen, is_left, undistorted(cv::Point2d(other.x, other.y)));
        }
    } else if (known) {
        plane = known;
        out.geometry_ok = true;
    }
    if (!plane) return out;
    out.plane = plane;
    out.px_per_mm = plane->px_per_mm;
    const double ppm = plane->px_per_mm;

    // The region between the codes, in the plane: from a margin right of the
    // left card to a margin left of the right one, from the higher card's top
    // down, with NEEDLE_HEADROOM_MM above it so that a tall needle beside low
    // markers is seen whole.
    auto corners_mm = [&](const BBox& b) {
        return std::array<cv::Point2d, 4>{
            plane->plane_of(undistorted(cv::Point2d(b.x, b.y))),
            plane->plane_of(undistorted(cv::Point2d(b.x + b.w, b.y))),
            plane->plane_of(undistorted(cv::Point2d(b.x + b.w, b.y + b.h))),
            plane->plane_of(undistorted(cv::Point2d(b.x, b.y + b.h)))};
    };
    const std::array<cv::Point2d, 4> lm = corners_mm(L);
    const std::array<cv::Point2d, 4> rm = corners_mm(R);
    const double margin_l = DetectorConfig::ROI_MARGIN_RATIO * cv::norm(lm[1] - lm[0]);
    const double margin_r = DetectorConfig::ROI_MARGIN_RATIO * cv::norm(rm[1] - rm[0]);
    const double x0 = std::max(lm[1].x, lm[2].x) + margin_l;
    const double x1 = std::min(rm[0].x, rm[3].x) - margin_r;
    if (!(x1 > x0)) return out;
    out.roi_valid = true;
    const double top_mm = std::min({lm[0].y, lm[1].y, rm[0].y, rm[1].y});
    const int headroom = static_cast<int>(std::ceil(NEEDLE_HEADROOM_MM * ppm));

    // The rectified view: pixel (u, v) shows the plane at (x0 + u, top + v)
    // / ppm, its origin put on a whole frame pixel so that a camera square on
    // to the cards sees its own pixels again.
    const cv::Point2d corner_px = plane->image_of({x0, top_mm - headroom / ppm});
    const cv::Point2d origin = plane->plane_of({std::round(corner_px.x), std::round(corner_px.y)});
    const cv::Matx33d view =
        plane->to_image * cv::Matx33d(1.0 / ppm, 0, origin.x, 0, 1.0 / ppm, origin.y, 0, 0, 1);
    auto frame_of = [&](cv::Point2d uv) { return distorted(apply_homography(view, uv)); };
    auto inside = [&](cv::Point2d uv) {
        const cv::Point2d p = frame_of(uv);
        return p.x >= 0 && p.y >= 0 && p.x <= frame.cols - 1 && p.y <= frame.rows - 1;
    };
    int u0 = 0, u1 = static_cast<int>(std::floor((x1 - origin.x) * ppm));
    int v0 = 0, v1 = headroom + DetectorConfig::SURFACE_BAND_MAX_ROWS;
    // Markers may reach past the frame's borders: the view keeps the part
    // inside the frame.
    const int mid_v = headroom;
    while (u0 < u1 && !inside({static_cast<double>(u0), static_cast<double>(mid_v)})) ++u0;
    while (u1 > u0 && !inside({static_cast<double>(u1 - 1), static_cast<double>(mid_v)})) --u1;
    while (v0 < v1 && !(inside({static_cast<double>(u0), static_cast<double>(v0)}) &&
                        inside({static_cast<double>(u1 - 1), static_cast<double>(v0)}))) {
        ++v0;
    }
    while (v1 > v0 && !(inside({static_cast<double>(u0), static_cast<double>(v1 - 1)}) &&
                        inside({static_cast<double>(u1 - 1), static_cast<double>(v1 - 1)}))) {
        --v1;
    }
    const int lift = std::max(0, headroom - v0);
    if (u1 - u0 < 4 || v1 - v0 - lift < 8) return out;
    const cv::Matx33d shifted = view * cv::Matx33d(1, 0, u0, 0, 1, v0, 0, 0, 1);
    cv::Mat rectified;
    if (lens) {
        lens->warp(frame, shifted, cv::Size(u1 - u0, v1 - v0), rectified);
    } else {
        cv::warpPerspective(frame, rectified, cv::Mat(shifted), cv::Size(u1 - u0, v1 - v0),
                            cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    }
    auto to_frame = [&](cv::Point2d uv) { return distorted(apply_homography(shifted, uv)); };
    {
        const cv::Point2d a = to_frame({0.0, static_cast<double>(lift)});
        const cv::Point2d b =
            to_frame({static_cast<double>(u1 - u0 - 1), static_cast<double>(lift)});
        const cv::Point2d c = to_frame({0.0, static_cast<double>(v1 - v0 - 1)});
        const cv::Point2d d =
            to_frame({static_cast<double>(u1 - u0 - 1), static_cast<double>(v1 - v0 - 1)});
        const int fx0 = static_cast<int>(std::floor(std::min(a.x, c.x)));
        const int fx1 = static_cast<int>(std::ceil(std::max(b.x, d.x)));
        const int fy0 = static_cast<int>(std::floor(std::min(a.y, b.y)));
        const int fy1 = static_cast<int>(std::ceil(std::max(c.y, d.y)));
        out.area =
            cv::Rect(fx0, fy0, fx1 - fx0, fy1 - fy0) & cv::Rect(0, 0, frame.cols, frame.rows);
    }

    const cv::Mat value = value_channel(rectified);
    const std::vector<double> levels = row_medians(value, 0, value.cols, 0, value.rows);
    const std::optional<double> band_surface =
        surface_crossing(std::vector<double>(levels.begin() + lift, levels.end()));
    if (!band_surface || *band_surface < 4) return out;
    const std::optional<double> surface = *band_surface + lift;
    out.surface_y = to_frame({(value.cols - 1) / 2.0, *surface}).y;

    // Foreground above the surface: brightness over each row's background.
    const int rows_above = static_cast<int>(std::floor(*surface));
    cv::Mat f(rows_above, value.cols, CV_32FC1);
    for (int y = 0; y < rows_above; ++y) {
        const uchar* v = value.ptr<uchar>(y);
        float* o = f.ptr<float>(y);
        const float background = static_cast<float>(levels[y]);
        for (int x = 0; x < value.cols; ++x) o[x] = v[x] - background;
    }
    const double sigma = std::max(0.5, noise_sigma(f));
    // The picture's own noise, which the faint shaft's line across the top
    // face is judged against: with fingers in sight it is read off them
    // below. The foreground's spread stays the scale of everything else
    // (the threshold, the sums along lines through a stub and their null).
    double picture_sigma = sigma;
    const double threshold = std::max(4.0 * sigma, 6.0);

    // A card's white margin may reach into the region from its side, a strip
    // too narrow here for the opening below to take for something wide, yet
    // brighter than a handle: what is bright from the region's side inwards
    // is paper, and a needle's end next to it cannot be told from its edge.
    std::vector<int> paper_left(static_cast<std::size_t>(rows_above), 0);
    std::vector<int> paper_right(static_cast<std::size_t>(rows_above), 0);
    for (int y = 0; y < rows_above; ++y) {
        float* o = f.ptr<float>(y);
        int& l = paper_left[static_cast<std::size_t>(y)];
        int& r = paper_right[static_cast<std::size_t>(y)];
        while (l < f.cols && o[l] > threshold / 2.0) o[l++] = 0.0f;
        while (r < f.cols - l && o[f.cols - 1 - r] > threshold / 2.0) o[f.cols - 1 - r++] = 0.0f;
    }
    const int paper_rim = static_cast<int>(std::ceil(std::max(2.0, PAPER_RIM_MM * ppm)));
    auto paper_at = [&](cv::Point2d p) {
        const int y = static_cast<int>(std::lround(p.y));
        if (y < 0 || y >= rows_above) return false;
        const int l = paper_left[static_cast<std::size_t>(y)];
        const int r = paper_right[static_cast<std::size_t>(y)];
        return (l > 0 && p.x < l + paper_rim) || (r > 0 && p.x > f.cols - 1 - r - paper_rim);
    };

    // A needle is thin: its handle is under 2 mm wide. What stays bright
    // under an opening by a disc a few millimetres wide (fingers holding
    // the needle, a card's white) is not needle, and is left out of the
    // foreground; it is found at half resolution, which such wide things
    // survive and which keeps the cost small. A disc, not a square: a
    // blurred finger's rounded outline passes a disc's opening whole, so that
    // what stands out of the opened picture is thin, not a finger's rim.
    cv::Mat hand;
    // With fingers in sight, the brightness over the background as it is,
    // fingers and all (f keeps only what is thin under them).
    cv::Mat bare;
    {
        cv::Mat small;
        cv::resize(value(cv::Rect(0, 0, value.cols, rows_above)), small, cv::Size(), 0.5, 0.5,
                   cv::INTER_AREA);
        const int element = 2 * static_cast<int>(std::ceil(WIDE_ELEMENT_MM * ppm / 4.0)) + 1;
        cv::Mat opened;
        cv::morphologyEx(small, opened, cv::MORPH_OPEN,
                         cv::getStructuringElement(cv::MORPH_ELLIPSE, {element, element}));
        // Fingers across half a row raise its median to skin's, and hide
        // themselves: the rows' background is read again from what the
        // first mask leaves of them.
        std::vector<double> background(static_cast<std::size_t>(small.rows));
        for (int y = 0; y < small.rows; ++y) {
            background[static_cast<std::size_t>(y)] =
                levels[static_cast<std::size_t>(std::min(2 * y, rows_above - 1))];
        }
        bool any = false;
        std::vector<double> row_values;
        for (int pass = 0; pass < 2; ++pass) {
            hand = cv::Mat::zeros(small.size(), CV_8UC1);
            any = false;
            for (int y = 0; y < small.rows; ++y) {
                const uchar* o = opened.ptr<uchar>(y);
                uchar* h = hand.ptr<uchar>(y);
                const double b = background[static_cast<std::size_t>(y)];
                for (int x = 0; x < small.cols; ++x) {
                    if (o[x] - b > threshold) h[x] = 255, any = true;
                }
            }
            if (!any) break;
            for (int y = 0; pass == 0 && y < small.rows; ++y) {
                const uchar* v = small.ptr<uchar>(y);
                const uchar* h = hand.ptr<uchar>(y);
                row_values.clear();
                for (int x = 0; x < small.cols; ++x) {
                    if (!h[x]) row_values.push_back(v[x]);
                }
                if (row_values.size() * 8 >= static_cast<std::size_t>(small.cols)) {
                    background[static_cast<std::size_t>(y)] = subpixel::median(row_values);
                }
            }
        }
        if (any) {
            // Their soft rims, too faint to survive the opening, go with them.
            const int rim = 2 * static_cast<int>(std::ceil(WIDE_RIM_MM * ppm / 2.0)) + 1;
            cv::dilate(hand, hand, cv::getStructuringElement(cv::MORPH_ELLIPSE, {rim, rim}));
            // A handle between or in front of the fingers stays: what stands
            // out of the wide things' own level by more than the noise is
            // thin, whatever is around it.
            cv::Mat wide;
            cv::resize(opened, wide, cv::Size(f.cols, rows_above), 0, 0, cv::INTER_LINEAR);
            bare = cv::Mat::zeros(f.size(), CV_32FC1);
            for (int y = 0; y < rows_above; ++y) {
                const uchar* h = hand.ptr<uchar>(std::min(y / 2, hand.rows - 1));
                const uchar* v = value.ptr<uchar>(y);
                const uchar* w = wide.ptr<uchar>(y);
                float* o = f.ptr<float>(y);
                double background = levels[static_cast<std::size_t>(y)];
                row_values.clear();
                for (int x = 0; x < f.cols; x += 2) {
                    if (!h[std::min(x / 2, hand.cols - 1)]) row_values.push_back(v[x]);
                }
                if (row_values.size() * 8 >= static_cast<std::size_t>(f.cols)) {
                    background = subpixel::median(row_values);
                }
                // The card's paper found above stays out, and reaches on as
                // far as it stands out of the level read without the
                // fingers: against a row's level raised by skin, the card's
                // soft edge seemed to end sooner, and the rest of it would
                // stand out here as a thin bright line.
                int& l = paper_left[static_cast<std::size_t>(y)];
                int& r = paper_right[static_cast<std::size_t>(y)];
                auto paper = [&](int x) {
                    return !h[std::min(x / 2, hand.cols - 1)] && v[x] - background > threshold / 2.0;
                };
                if (l > 0) {
                    while (l < f.cols - r && paper(l)) o[l++] = 0.0f;
                }
                if (r > 0) {
                    while (r < f.cols - l && paper(f.cols - 1 - r)) o[f.cols - 1 - r++] = 0.0f;
                }
                const int paper_from = l;
                const int paper_to = f.cols - r;
                float* b = bare.ptr<float>(y);
                for (int x = paper_from; x < paper_to; ++x) {
                    b[x] = static_cast<float>(v[x] - background);
                    if (!h[std::min(x / 2, hand.cols - 1)]) {
                        o[x] = static_cast<float>(v[x] - background);
                        continue;
                    }
                    const double thin = v[x] - std::max<double>(background, w[x]);
                    o[x] = thin > threshold ? static_cast<float>(thin) : 0.0f;
                }
            }
            // Skin over a large part of the region is not the picture's
            // noise: read against the rows' background, it raises the
            // foreground's spread several times over.
            if (const double off_hand = noise_sigma(f, hand); off_hand > 0) {
                picture_sigma = std::max(0.5, off_hand);
            }
        } else {
            hand.release();
        }
    }
    auto hand_at = [&](cv::Point2d p) {
        if (hand.empty()) return false;
        const int x = static_cast<int>(std::lround(p.x / 2.0));
        const int y = static_cast<int>(std::lround(p.y / 2.0));
        return x >= 0 && y >= 0 && x < hand.cols && y < hand.rows && hand.at<uchar>(y, x) != 0;
    };

    // Fingers may leave only a short piece of the handle in sight, and the
    // faint shaft then has to show where the needle runs.
    // Where that piece is too short to be found on its own, or to carry its
    // axis down across the fingers, the shaft beyond them carries it.
    const std::optional<Blob> blob =
        find_needle_blob(f, hand.empty() ? threshold : threshold / 2.0, ppm, hand);
    std::optional<Blob> bridged;
    std::optional<Blob> refined;
    bool over_hand = false;
    if (blob) refined = refine_axis(f, *blob, threshold / 2.0, hand, over_hand);
    // An axis leaning on a finger's outline needs the shaft beyond the piece
    // to hold it.
    const bool leaning = refined && over_hand && beside_outline(bare, hand, *refined, threshold);
    const bool to_carry = !refined || too_short_to_carry(*refined, hand, rows_above, ppm);
    bool confirmed = false;
    if (!hand.empty() && (leaning || to_carry)) {
        cv::Mat fingers;
        cv::resize(hand, fingers, f.size(), 0, 0, cv::INTER_NEAREST);
        cv::Mat covered = fingers.clone();
        for (int y = 0; y < rows_above; ++y) {
            uchar* c = covered.ptr<uchar>(y);
            const int l = paper_left[static_cast<std::size_t>(y)];
            const int r = paper_right[static_cast<std::size_t>(y)];
            for (int x = 0; x < f.cols; ++x) {
                if ((l > 0 && x < l + paper_rim) || (r > 0 && x > f.cols - 1 - r - paper_rim)) {
                    c[x] = 255;
                }
            }
        }
        const FaceBand band = face_band(value, levels, *surface, covered, fingers, threshold, ppm);
        bridged = bridge_hand(f, covered, band, blob, threshold / 2.0, sigma, ppm);
        // The shaft beyond a leaning piece, where it agrees with the piece's
        // own axis to the read-out's degree, confirms it: the piece's many
        // pixels then give the sharper axis. Where they disagree, the
        // longer lever holds.
        if (bridged && leaning && !to_carry) {
            const double turn =
                std::asin(std::min(1.0, std::abs(bridged->down.x * refined->down.y -
                                                 bridged->down.y * refined->down.x))) *
                PRECISE_RAD_TO_DEG;
            if (turn <= MOST_ANGLE_SLACK_DEG) {
                confirmed = true;
                bridged.reset();
            }
        }
    }
    if (!refined && !bridged) return out;
    const Blob axis = bridged ? *bridged : *refined;
    const cv::Point2d down = axis.down;
    const cv::Point2d across(-down.y, down.x);

    // The surface where the needle meets it: measured on both sides of the
    // needle and interpolated, so that a tilted picture is followed.
    auto crossing_x = [&](double y) {
        return axis.centre.x + (y - axis.centre.y) / down.y * down.x;
    };
    double surface_local = *surface;
    {
        const double x_ins = crossing_x(*surface);
        const int near = static_cast<int>(std::ceil(3.0 * ppm));
        const int far = static_cast<int>(std::ceil(13.0 * ppm));
        const int y0 = std::max(0, static_cast<int>(*surface) - 2 * SURFACE_LEVEL_FAR);
        const int y1 = std::min(value.rows, static_cast<int>(*surface) + 2 * SURFACE_LEVEL_FAR);
        double sum_x = 0, sum_y = 0, sum_xx = 0, sum_xy = 0;
        int sides = 0;
        for (int side : {-1, 1}) {
            const int a = std::clamp(static_cast<int>(x_ins) + side * near, 0, value.cols);
            const int b = std::clamp(static_cast<int>(x_ins) + side * far, 0, value.cols);
            const int x0 = std::min(a, b), x1 = std::max(a, b);
            if (x1 - x0 < 6) continue;
            // Fingers resting on the block beside the needle hide the dark
            // space above its surface there.
            bool covered = false;
            for (int y = std::max(0, rows_above - SURFACE_LEVEL_FAR); y < rows_above && !covered;
                 ++y) {
                for (int x = x0; x < x1 && !covered; x += 2) covered = masked_at(hand, x, y);
            }
            if (covered) continue;
            const std::vector<double> m = row_medians(value, x0, x1, y0, y1);
            const std::optional<double> c =
                surface_crossing(m, static_cast<int>(std::lround(*surface)) - y0);
            if (!c) continue;
            const double cx = (x0 + x1 - 1) / 2.0, cy = y0 + *c;
            sum_x += cx;
            sum_y += cy;
            sum_xx += cx * cx;
            sum_xy += cx * cy;
            ++sides;
        }
        if (sides == 1) {
            surface_local = sum_y;
        } else if (sides == 2) {
            const double mx = sum_x / 2, my = sum_y / 2;
            const double slope = (sum_xy / 2 - mx * my) / std::max(1e-9, sum_xx / 2 - mx * mx);
            // Follow the line through both sides to where the needle meets
            // it; a camera is never tilted by more than a few degrees, so a
            // steeper line means one side was misread and the mean serves.
            double y = my;
            if (std::abs(slope) <= MAX_SURFACE_SLOPE) {
                for (int i = 0; i < 3; ++i) y = my + slope * (crossing_x(y) - mx);
            }
            surface_local = y;
        }
    }
    const cv::Point2d insert(crossing_x(surface_local), surface_local);

    // A camera looking down sees the top face as a band, and the needle
    // enters it between its edges: the shaft goes on across the band as a
    // line down to where it disappears. Without a band (a side view, where
    // a translucent block may show the shaft below the surface) the edge is
    // the surface.
    cv::Point2d entry = insert;
    bool entry_seen = true;
    // The line across the face, when the entry was looked for as its step
    // into translucent silicone.
    std::optional<FaceLine> face_line;
    const std::optional<double> band_bottom =
        lower_band_edge(levels, *surface, static_cast<int>(std::ceil(BAND_REACH_MM * ppm)));
    if (band_bottom) {
        const double side = std::max(2.0, LINE_SIDE_MM * ppm);
        std::vector<double> contrast;
        const double y_from = surface_local + 2.0;
        const double y_to = *band_bottom + 2.0;
        // Past the band the profile goes on over the front face, only to
        // tell whether the shaft still shows there through the silicone.
        const double hold_px = std::max(2.0, ENTRY_HOLD_MM * ppm);
        const double y_past = y_to + 3.0 * hold_px;
        std::size_t in_band = 0;
        for (double y = y_from; y <= y_past; y += PROFILE_STEP_PX) {
            const double x = crossing_x(y);
            auto at = [&](double px) -> std::optional<double> {
                const int x0 = static_cast<int>(std::floor(px));
                const int r = static_cast<int>(std::lround(y));
                if (x0 < 0 || x0 + 1 >= value.cols || r < 0 || r >= value.rows) return std::nullopt;
                const double t = px - x0;
                return (1 - t) * value.at<uchar>(r, x0) + t * value.at<uchar>(r, x0 + 1);
            };
            const std::optional<double> c = at(x), l = at(x - side), r = at(x + side);
            if (!c || !l || !r) break;
            contrast.push_back(*c - (*l + *r) / 2.0);
            if (y <= y_to) in_band = contrast.size();
        }
        const std::vector<double> past_band(contrast.begin() + static_cast<long>(in_band),
                                            contrast.end());
        contrast.resize(in_band);
        if (contrast.size() >= 4) {
            const std::vector<double> smooth = subpixel::box_smooth(contrast, 2);
            const auto peak_at =
                std::max_element(smooth.begin(), smooth.end(),
                                 [](double a, double b) { return std::abs(a) < std::abs(b); });
            const double sign = *peak_at < 0 ? -1.0 : 1.0;
            std::vector<double> line, oriented;
            for (double c : smooth) oriented.push_back(sign * c);
            const int peak = static_cast<int>(peak_at - smooth.begin());
            for (double c : oriented) {
                if (c >= 0.6 * oriented[static_cast<std::size_t>(peak)]) line.push_back(c);
            }
            const double line_level = subpixel::median(line);
            if (line_level < std::max(LEAST_LINE_CONTRAST, LEAST_LINE_SIGMAS * picture_sigma)) {
                // The needle stands in front of the face's back edge, so it
                // crosses part of the band; a shaft too faint to follow
                // there leaves its entry unknown, not at the band's edge.
                entry_seen = false;
            } else {
                const int hold = static_cast<int>(
                    std::ceil(std::max(2.0, ENTRY_HOLD_MM * ppm) / PROFILE_STEP_PX));
                // The step from the line in front of the face to the dimmer
                // line inside the block, clear of the band's two edges.
                std::vector<double> raw_line;
                for (double c : contrast) raw_line.push_back(sign * c);
                const int clear_from =
                    static_cast<int>(std::lround(BAND_EDGE_CLEAR / PROFILE_STEP_PX));
                // Where the line first shows at half its level, when that is
                // below the band's edge.
                int line_from = 0;
                while (line_from < peak &&
                       oriented[static_cast<std::size_t>(line_from)] < line_level / 2.0) {
                    ++line_from;
                }
                auto translucent_entry = [&]() -> std::optional<double> {
                    FaceLine line;
                    const std::optional<double> step = translucent_entry_row(
                        value, *surface, *band_bottom,
                        line_from > 0 ? y_from + line_from * PROFILE_STEP_PX : 0.0,
                        static_cast<int>(std::ceil(y_past)), crossing_x, sign, ppm,
                        std::abs(down.y), line);
                    face_line.reset();
                    if (!line.ink.empty()) face_line = std::move(line);
                    if (!step) return std::nullopt;
                    return (*step - y_from) / PROFILE_STEP_PX;
                };
                std::optional<double> gone =
                    subpixel::lasting_falling_crossing(oriented, line_level / 2.0, peak, +1, hold);
                // Whether `gone` is where the line's centre fell, not a step
                // read from the line's whole cut.
                bool fell = gone.has_value();
                if (gone) {
                    // Translucent silicone shows the shaft past its entry,
                    // dimmed: the entry is then the step down to that dimmer
                    // line, not its end. Where the step falls on the band's
                    // lower edge, the face's change of brightness dims the
                    // line as much, and the entry cannot be told.
                    std::vector<double> past;
                    const int first = static_cast<int>(std::ceil(*gone)) + hold;
                    for (int k = first; k < first + 2 * hold; ++k) {
                        const std::size_t i = static_cast<std::size_t>(k);
                        if (i < contrast.size()) {
                            past.push_back(sign * contrast[i]);
                        } else if (i - contrast.size() < past_band.size()) {
                            past.push_back(sign * past_band[i - contrast.size()]);
                        }
                    }
                    // A sample's noise is the centre's and half the two
                    // sides'; two samples share a row.
                    const double past_noise =
                        1.25 * std::sqrt(1.5) * picture_sigma /
                        std::sqrt(std::max(1.0, past.size() / 2.0));
                    const double past_level = past.empty() ? 0.0 : subpixel::median(past);
                    if (static_cast<int>(past.size()) >= hold &&
                        past_level > std::max(3.0 * past_noise, LEAST_KEPT_SHARE * line_level)) {
                        gone = translucent_entry();
                        fell = false;
                    }
                } else {
                    // A line running on across the whole band is a shaft
                    // seen through translucent silicone, or not a shaft.
                    gone = translucent_entry();
                    fell = false;
                }
                if (gone && !steps_down_at(raw_line, clear_from, *gone,
                                           static_cast<int>(contrast.size()), LEAST_END_T)) {
                    gone = translucent_entry();
                    fell = false;
                }
                if (gone && fell) {
                    // The centre's fall is the entry only where nothing of
                    // the line is left past it.
                    const std::optional<FaceLine> kept = face_line;
                    const std::optional<double> stepped = translucent_entry();
                    if (face_line &&
                        line_goes_on(*face_line, y_from + *gone * PROFILE_STEP_PX)) {
                        gone = stepped;
                    } else {
                        face_line = kept;
                    }
                }
                if (gone) {
                    const double y = y_from + *gone * PROFILE_STEP_PX;
                    entry = cv::Point2d(crossing_x(y), y);
                } else {
                    // The line runs on past the band: whatever it is, its
                    // entry cannot be told.
                    entry_seen = false;
                }
            }
        }
    }

    // Profile up the axis from the insertion point, averaged over the middle
    // of the needle's width.
    const double offset = std::clamp(0.8 * axis.across, 0.0, 2.0);
    std::vector<double> profile;
    for (int k = 0;; ++k) {
        const cv::Point2d p = insert - down * (k * PROFILE_STEP_PX);
        double sum = 0;
        int n = 0;
        for (double o : {-offset, 0.0, offset}) {
            if (const std::optional<double> v = subpixel::bilinear(f, p + across * o)) {
                sum += *v;
                ++n;
            }
        }
        if (n == 0) {
            // The insertion point lies on the surface, half a row below the
            // last row above it, or further where a slightly rolled camera
            // tilts the surface across the region; only stop once the
            // profile has started.
            if (k * PROFILE_STEP_PX > 2.0 && p.y <= rows_above - 1) break;
            profile.push_back(0.0);
            continue;
        }
        profile.push_back(sum / n);
    }
    if (profile.size() < 8) return out;
    const std::vector<double> smooth = subpixel::box_smooth(profile, 2);
    const int peak =
        static_cast<int>(std::max_element(smooth.begin(), smooth.end()) - smooth.begin());
    std::vector<double> plateau;
    for (std::size_t k = 0; k < smooth.size(); ++k) {
        if (smooth[k] >= 0.6 * smooth[peak]) plateau.push_back(profile[k]);
    }
    const double handle_level = subpixel::median(plateau);
    // Beyond the handle's end there is only background, for well over a
    // millimetre; a darker stretch inside a patterned handle is shorter.
    const int hold =
        static_cast<int>(std::ceil(std::max(2.0, END_HOLD_MM * ppm) / PROFILE_STEP_PX));
    const int n_samples = static_cast<int>(smooth.size());
    auto sample_point = [&](double k) { return insert - down * (k * PROFILE_STEP_PX); };
    // Fingers within a millimetre and a half past a profile's end hide it.
    const int look = static_cast<int>(std::ceil(std::max(2.0, 1.5 * ppm) / PROFILE_STEP_PX));
    auto hidden_beyond = [&](double k, int step) {
        for (int i = 0; i <= look; ++i) {
            const cv::Point2d p = sample_point(k + step * i);
            if (hand_at(p) || paper_at(p)) return true;
        }
        return false;
    };
    auto hidden_beyond_paper = [&](double k) {
        for (int i = 0; i <= look; ++i) {
            if (paper_at(sample_point(k + i))) return true;
        }
        return false;
    };
    // A profile of `image` along the same samples as `profile`, smoothed alike.
    auto profile_of = [&](const cv::Mat& image) {
        std::vector<double> values;
        for (int k = 0; k < n_samples; ++k) {
            const cv::Point2d p = sample_point(k);
            double sum = 0;
            int n = 0;
            for (double o : {-offset, 0.0, offset}) {
                if (const std::optional<double> v = subpixel::bilinear(image, p + across * o)) {
                    sum += *v;
                    ++n;
                }
            }
            values.push_back(n ? sum / n : 0.0);
        }
        return subpixel::box_smooth(values, 2);
    };
    // The handle's upper end: where the profile falls to the background for
    // good. An end at a finger is no end; the handle may go on beyond it.
    std::optional<double> end;
    for (int from = peak; from < n_samples;) {
        end = subpixel::lasting_falling_crossing(smooth, handle_level / 2.0, from, +1, hold);
        if (!end || !hidden_beyond(*end, +1)) break;
        int next = static_cast<int>(std::ceil(*end));
        while (next < n_samples && smooth[next] < handle_level / 2.0) ++next;
        end.reset();
        from = next;
    }
    // Fingers' rims may reach over an end in plain sight: what the picture
    // shows beyond it decides (the smoothed profile averages 15 pixels).
    if (!end && !bare.empty()) {
        const std::optional<double> beside = end_beside_fingers(
            smooth, profile_of(bare), handle_level, peak, hold, look, sigma / std::sqrt(15.0));
        if (beside && !hidden_beyond_paper(*beside)) end.emplace(*beside);
    }
    // With the top in sight, the handle's lower end too, where it is clear:
    // the handle's length then tells the needle's scale against the codes'.
    std::optional<HandleSighting> handle_seen;
    double handle_px = 0.0;
    if (end) {
        const double handle_samples = DetectorConfig::HANDLE_LEN_MM * ppm / PROFILE_STEP_PX;
        const int near =
            static_cast<int>(std::ceil(std::max(2.0, STEP_LEVEL_NEAR_MM * ppm) / PROFILE_STEP_PX));
        const int far = std::max(
            near + 4, static_cast<int>(std::ceil(STEP_LEVEL_FAR_MM * ppm / PROFILE_STEP_PX)));
        const int from = static_cast<int>(
            std::floor(*end - (1.0 - NeedleScalePool::MOST_DEVIATION) * handle_samples));
        const int lo = static_cast<int>(
            std::ceil(*end - (1.0 + NeedleScalePool::MOST_DEVIATION) * handle_samples));
        // No finger or card anywhere from below the lower end to above the
        // top: either would change the levels or take the place of an end.
        bool clear = lo - far >= 0 && from + far < *end - near;
        for (int k = std::max(0, lo - far); clear && k <= static_cast<int>(*end) + look; ++k) {
            const cv::Point2d p = sample_point(k);
            clear = !hand_at(p) && !paper_at(p);
        }
        const double noise = sigma / std::sqrt(3.0);
        const std::optional<Crossing> middle =
            clear ? lower_step(profile, smooth, lo, from, near, far, noise) : std::nullopt;
        // Across the needle's whole width the fall is the handle's width
        // against the shaft's, whatever the metals' brightness.
        std::optional<Crossing> width;
        if (middle) {
            const double reach = HALF_HANDLE_REACH_MM * ppm + MOST_BLUR_ACROSS_PX;
            std::vector<double> across_sum(profile.size(), 0.0);
            for (int k = lo - far; k <= from + far; ++k) {
                double sum = 0;
                for (double o = -reach; o <= reach; o += PROFILE_STEP_PX) {
                    sum += subpixel::bilinear(f, sample_point(k) + across * o).value_or(0.0);
                }
                across_sum[static_cast<std::size_t>(k)] = sum * PROFILE_STEP_PX;
            }
            width = lower_step(across_sum, subpixel::box_smooth(across_sum, 2), lo, from, near, far,
                               sigma * std::sqrt(2.0 * reach));
        }
        const double agree = std::max(1.0, STEP_AGREEMENT_MM * ppm) / PROFILE_STEP_PX;
        if (middle && width && std::abs(middle->index - width->index) <= agree) {
            const int i = std::clamp(static_cast<int>(std::lround(*end)), 1, n_samples - 2);
            const double slope = (smooth[i - 1] - smooth[i + 1]) / 2.0;
            if (slope > 0) {
                const double end_sigma = noise / std::sqrt(5.0) / slope;
                const double length = *end - middle->index;
                handle_px = length * PROFILE_STEP_PX;
                handle_seen = HandleSighting{
                    length / handle_samples,
                    std::hypot(end_sigma, middle->sigma) / length,
                };
            }
        }
    }

    // With the top hidden, the handle's lower end, where it falls to the dim
    // shaft, is HANDLE_LEN_MM below it; it counts when no finger hides the
    // shaft under it.
    double junction = 0.0;
    bool junction_seen = false;
    if (!end && !hand.empty()) {
        const int shaft_samples =
            std::max(2, static_cast<int>(std::lround(2.0 * ppm / PROFILE_STEP_PX)));
        std::vector<double> shaft(profile.begin() + std::min(2, n_samples),
                                  profile.begin() + std::min(n_samples, 2 + shaft_samples));
        const double shaft_level = subpixel::median(shaft);
        if (handle_level - shaft_level > 5.0 * sigma / std::sqrt(3.0)) {
            const std::optional<double> fall = subpixel::lasting_falling_crossing(
                smooth, (handle_level + shaft_level) / 2.0, peak, -1, hold);
            if (fall && *fall >= 2.0 && !hidden_beyond(*fall, -1)) {
                junction = *fall;
                junction_seen = true;
            }
        }
    }

    // The handle may reach past the surface's edge onto the top face's band
    // and end there, above the entry: the profile just above the surface
    // then stands at the handle's level, and the band shows its end.
    if (!end && !hand.empty() && !junction_seen && entry_seen && entry.y > insert.y + 1.0 &&
        n_samples > 2) {
        const int reach = std::max(2, static_cast<int>(std::lround(2.0 * ppm / PROFILE_STEP_PX)));
        const std::vector<double> near_surface(profile.begin() + 2,
                                               profile.begin() + std::min(n_samples, 2 + reach));
        if (subpixel::median(near_surface) >= handle_level / 2.0) {
            const std::optional<double> row = band_junction_row(
                value, *surface, entry.y, crossing_x, ppm, std::abs(down.y));
            if (row && *row > insert.y) {
                junction = -(*row - insert.y) / down.y / PROFILE_STEP_PX;
                junction_seen = true;
            }
        }
    }

    const double end_index = end ? *end
                             : junction_seen
                                 ? junction + DetectorConfig::HANDLE_LEN_MM * ppm / PROFILE_STEP_PX
                                 : static_cast<double>(profile.size() - 1);
    // The line across the face in the needle's own coordinate, from its
    // handle's upper end; where this frame alone cannot place its step, the
    // frames before it of the same still needle may.
    if (face_line && (end || junction_seen) && down.y > 0) {
        const cv::Point2d top = insert - down * (end_index * PROFILE_STEP_PX);
        EntryEvidence e;
        e.standing_mm = end_index * PROFILE_STEP_PX / ppm;
        e.axis_deg = std::atan2(down.y, down.x) * PRECISE_RAD_TO_DEG;
        e.row_mm = 1.0 / (down.y * ppm);
        e.first_mm = (face_line->first - top.y) * e.row_mm;
        e.ink = std::move(face_line->ink);
        e.edge_from = face_line->edge_from;
        e.edge_to = face_line->edge_to;
        e.least_rows = face_line->least_rows;
        if (!entry_seen && still_entry && out.geometry_ok) {
            const std::optional<PooledEntry> pooled = still_entry->place_with(
                e, StepRules{LEAST_STEP_T, MOST_TRANSMITTED, MOST_ENTRY_PLACES_MM});
            if (pooled) {
                const double y = top.y + pooled->along_mm / e.row_mm;
                entry = cv::Point2d(crossing_x(y), y);
                entry_seen = true;
            }
        }
        out.entry_line = std::move(e);
    }

    PreciseNeedle needle;
    needle.measured_from = end             ? NeedleEnd::top
                           : junction_seen ? NeedleEnd::junction
                                           : NeedleEnd::none;
    const double visible_px = end_index * PROFILE_STEP_PX + cv::norm(entry - insert);
    needle.insert = to_frame(entry);
    needle.top = to_frame(entry - down * visible_px);
    needle.bottom = to_frame(entry - down * (visible_px - DetectorConfig::HANDLE_LEN_MM * ppm));
    needle.down = to_frame(entry + down * ppm) - needle.insert;
    needle.down /= std::max(1e-9, cv::norm(needle.down));
    needle.visible_px = visible_px;
    needle.measured_px = needle.measured_from == NeedleEnd::junction
                             ? visible_px - DetectorConfig::HANDLE_LEN_MM * ppm
                             : visible_px;
    needle.handle = handle_seen;
    needle.handle_px = handle_px;
    const double shaft_mm = std::max(0.0, shaft_length_mm);
    const double total_mm = shaft_mm + DetectorConfig::HANDLE_LEN_MM;
    needle.depth_mm = std::clamp(total_mm - needle.visible_px / ppm, 0.0, shaft_mm);
    needle.angle_deg = std::atan2(down.y, std::abs(down.x)) * PRECISE_RAD_TO_DEG;

    // A frame counts when its ruler and its needle can be trusted: the
    // finders fit the plane, the needle's entry seen, one of the handle's
    // ends seen inside the region with a clear contrast and no finger over
    // it, and a needle neither shorter than its handle nor longer than its
    // whole length.
    const double profile_noise = sigma / std::sqrt(3.0);
    const double visible_mm = needle.visible_px / ppm;
    // Where fingers hide part of the needle, its axis is carried across them
    // from the pieces in sight, and a slightly turned axis moves the crossing
    // with the surface along the needle: by the visible length times the
    // angle's cotangent per radian. The axis is trusted to half a pixel over
    // the length it was fitted to.
    bool hidden_between = false;
    const double seen_end = end.value_or(junction);
    for (int k = 0; k <= static_cast<int>(seen_end) && !hidden_between; ++k) {
        hidden_between = hand_at(sample_point(k));
    }
    const double support_px = std::max(1.0, axis.along * std::sqrt(12.0));
    const double slack_mm =
        visible_mm * std::abs(down.x) / std::max(1e-9, down.y) * AXIS_WOBBLE_PX / support_px;
    needle.reliable =
        out.geometry_ok && entry_seen && needle.measured_from != NeedleEnd::none &&
        handle_level > 5.0 * profile_noise && visible_mm > 0.8 * DetectorConfig::HANDLE_LEN_MM &&
        visible_mm < total_mm + 3.0 && (!hidden_between || slack_mm <= MOST_SLACK_MM) &&
        (!leaning || bridged || confirmed);
    out.needle = needle;
    return out;
}

double PreciseEstimator::measure(const cv::Mat& frame, const BBox& L, const BBox& R,
                                 double shaft_length_mm, DetectionResult& result) {
    LensModel* lens = _lens_for(frame.size());
    lens_in_use_ = lens != nullptr;
    // A loaded calibration always wins over what the codes suggest.
    if (!lens) lens = _estimated_lens(frame, L, R);
    // Frames of another size come from another camera or mode. Within one,
    // a lens estimate that changes while it settles moves the needle's
    // reading only as far as the pool's stillness allows, and the pool
    // judges that itself.
    if (frame.size() != entry_size_) {
        entry_pool_.reset();
        entry_size_ = frame.size();
    }
    const PreciseFindings found =
        measure_precise(frame, L, R, shaft_length_mm, plane_, lens, &entry_pool_);
    if (found.fitted) plane_ = found.plane;
    const std::optional<double> known_ppm =
        plane_ ? std::optional<double>(plane_->px_per_mm) : found.px_per_mm;
    const double mm_per_pixel = known_ppm ? 1.0 / *known_ppm : 0.0;

    if (!found.roi_valid) {
        result.roi_valid = false;
        return mm_per_pixel;
    }
    result.roi_valid = true;
    if (!found.surface_y) {
        result.surface_detected = false;
        return mm_per_pixel;
    }
    result.surface_detected = true;
    const int surface_y = static_cast<int>(std::floor(*found.surface_y));
    result.roi =
        std::array<int, 4>{found.area.x, found.area.y, found.area.x + found.area.width, surface_y};
    result.surface_y = surface_y;
    result.needle_detected = false;
    if (!found.needle) return mm_per_pixel;
    PreciseNeedle n = *found.needle;
    const double ppm = *found.px_per_mm;
    if (found.entry_line && found.geometry_ok) entry_pool_.add(*found.entry_line);

    // The needle's scale against the codes' belongs to the set-up: each
    // frame whose plane fits adds its handle, and the pool decides.
    if (frame.size() != scale_size_) {
        scale_.reset();
        scale_size_ = frame.size();
    }
    if (n.handle && found.geometry_ok) scale_.add(*n.handle, n.handle_px);
    const double visible_mm = n.visible_px / ppm;
    const NeedleScaleVerdict scale = scale_.verdict(
        visible_mm, lean_allowance(n.angle_deg, visible_mm - DetectorConfig::HANDLE_LEN_MM / 2.0,
                                   frame.cols / ppm));
    n.reliable = n.reliable && scale.trusted;
    double needle_ppm = ppm;
    if (scale.ratio != 1.0) {
        // The needle is measured in its own plane: the part found in the
        // picture at its own scale, the handle's known length as it is.
        needle_ppm = ppm * scale.ratio;
        const double handle_mm =
            n.measured_from == NeedleEnd::junction ? DetectorConfig::HANDLE_LEN_MM : 0.0;
        const double needle_mm = n.measured_px / needle_ppm + handle_mm;
        const double shaft_mm = std::max(0.0, shaft_length_mm);
        n.depth_mm =
            std::clamp(shaft_mm + DetectorConfig::HANDLE_LEN_MM - needle_mm, 0.0, shaft_mm);
        // Along the needle in the frame, the handle's other end by the same
        // share of the visible length.
        const double handle_share = DetectorConfig::HANDLE_LEN_MM / std::max(1e-9, needle_mm);
        if (n.measured_from == NeedleEnd::junction) {
            n.top = n.insert + (n.bottom - n.insert) / std::max(1e-9, 1.0 - handle_share);
        } else {
            n.bottom = n.top + (n.insert - n.top) * handle_share;
        }
    }

    std::optional<ReadoutSmoother::Readout> shown = smoother_.current();
    if (n.reliable) shown = smoother_.update(clock_(), n.depth_mm, n.angle_deg);
    const int depth_shown = shown ? shown->depth_mm : static_cast<int>(std::lround(n.depth_mm));
    const int angle_shown = shown ? shown->angle_deg : static_cast<int>(std::lround(n.angle_deg));

    auto pixel = [](cv::Point2d p) {
        return cv::Point(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
    };
    result.needle_detected = true;
    result.top = pixel(n.top);
    result.bottom = pixel(n.bottom);
    result.insert = pixel(n.insert);
    if (depth_shown > 0) {
        result.needle_tip = pixel(n.insert + n.down * (depth_shown * needle_ppm));
    }
    result.insertion_mm = depth_shown;
    result.exposed_mm = static_cast<int>(std::lround(shaft_length_mm)) - depth_shown;
    result.angle = angle_shown;
    result.raw_insertion_mm = n.depth_mm;
    result.raw_angle = n.angle_deg;
    result.reliable = n.reliable;
    result.top_hidden = n.measured_from == NeedleEnd::junction;
    return mm_per_pixel;
}

void PreciseEstimator::reset() {
    plane_.reset();
    scale_.reset();
    entry_pool_.reset();
    smoother_.reset();
    estimate_.reset();
    estimated_.reset();
}

void PreciseEstimator::set_lens_calibrations(std::vector<LensCalibration> calibrations) {
    calibrations_ = std::move(calibrations);
    lens_.reset();
    entry_pool_.reset();
    lens_in_use_ = false;
    // A plane fitted through another lens model is no longer this one's.
    plane_.reset();
}

LensModel* PreciseEstimator::_lens_for(cv::Size size) {
    if (lens_ && lens_->calibration().image_size == size) return &*lens_;
    const LensCalibration* c = calibration_for(calibrations_, size);
    if (!c) {
        if (lens_) plane_.reset();
        lens_.reset();
        return nullptr;
    }
    lens_.emplace(*c);
    plane_.reset();
    return &*lens_;
}

LensModel* PreciseEstimator::_estimated_lens(const cv::Mat& frame, const BBox& L, const BBox& R) {
    if (estimate_.size() != frame.size()) {
        estimate_.set_size(frame.size());
        if (estimated_) plane_.reset();
        estimated_.reset();
    }
    if (estimate_.due() && frame.type() == CV_8UC3) {
        cv::Mat gray;
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        const std::optional<CodeScale> left = measure_code_scale(gray, L);
        const std::optional<CodeScale> right = measure_code_scale(gray, R);
        if (left && right && estimate_.add(gray, *left, *right)) {
            // A plane fitted through another lens model is no longer this one's.
            plane_.reset();
            estimated_.reset();
            if (estimate_.k() != 0.0) estimated_.emplace(radial_lens(frame.size(), estimate_.k()));
        }
    }
    return estimated_ ? &*estimated_ : nullptr;
}
