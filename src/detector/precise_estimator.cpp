#include "detector/precise_estimator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detector/detector_config.h"
#include "detector/marker_scale.h"
#include "detector/search_region.h"
#include "detector/subpixel.h"

namespace {

constexpr double PRECISE_RAD_TO_DEG = 180.0 / M_PI;
// The two markers stand at about the needle's distance from the camera, so
// their scales agree closely; a larger difference means one was misread.
constexpr double SCALE_AGREEMENT = 0.03;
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

double noise_sigma(const cv::Mat& f) {
    std::vector<double> magnitudes;
    for (int y = 0; y < f.rows; y += 2) {
        const float* row = f.ptr<float>(y);
        for (int x = 0; x < f.cols; x += 3) magnitudes.push_back(std::abs(row[x]));
    }
    return 1.4826 * subpixel::median(std::move(magnitudes));
}

// The largest elongated bright object in the foreground, clear of the
// region's sides (where the markers' paper may show).
std::optional<Blob> find_needle_blob(const cv::Mat& f, double threshold) {
    cv::Mat mask = f > threshold;
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    std::optional<Blob> best;
    int best_area = 0;
    for (int i = 1; i < count; ++i) {
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        const int x = stats.at<int>(i, cv::CC_STAT_LEFT);
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH);
        const int y = stats.at<int>(i, cv::CC_STAT_TOP);
        const int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        if (area < 20 || area <= best_area) continue;
        if (x == 0 || x + w == f.cols) continue;
        const cv::Rect box(x, y, w, h);
        const std::optional<Blob> blob = fit_axis(f, box, [&](int px, int py, float v) {
            return labels.at<int>(py, px) == i ? static_cast<double>(v) : 0.0;
        });
        if (!blob || blob->along < 3.0 * std::max(0.5, blob->across)) continue;
        const double angle = std::atan2(blob->down.y, std::abs(blob->down.x)) * PRECISE_RAD_TO_DEG;
        if (angle < LEAST_NEEDLE_ANGLE_DEG) continue;
        best = blob;
        best_area = area;
    }
    return best;
}

// Refits the axis through every foreground pixel near the first fit, the
// faint shaft included, weighted by brightness.
Blob refine_axis(const cv::Mat& f, const Blob& first, double threshold) {
    Blob axis = first;
    for (int pass = 0; pass < 2; ++pass) {
        const double reach = std::max(3.0, 3.0 * axis.across + 2.0);
        const cv::Point2d n(-axis.down.y, axis.down.x);
        const std::optional<Blob> next =
            fit_axis(f, cv::Rect(0, 0, f.cols, f.rows), [&](int x, int y, float v) {
                if (v <= threshold) return 0.0;
                const double d = (x - axis.centre.x) * n.x + (y - axis.centre.y) * n.y;
                return std::abs(d) <= reach ? static_cast<double>(v) : 0.0;
            });
        // The faint pixels may only sharpen the axis, never turn it level.
        if (!next || std::atan2(next->down.y, std::abs(next->down.x)) * PRECISE_RAD_TO_DEG <
                         LEAST_NEEDLE_ANGLE_DEG) {
            break;
        }
        axis = *next;
    }
    return axis;
}

}  // namespace

PreciseFindings measure_precise(const cv::Mat& frame, const BBox& L, const BBox& R,
                                double shaft_length_mm, std::optional<double> known_px_per_mm) {
    PreciseFindings out;
    if (frame.empty() || frame.type() != CV_8UC3) return out;

    // Scale: both markers when both can be read.
    cv::Mat gray;
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    const std::optional<CodeScale> left_scale = measure_code_scale(gray, L);
    const std::optional<CodeScale> right_scale = measure_code_scale(gray, R);
    if (left_scale && right_scale) {
        const double a = left_scale->px_per_mm, b = right_scale->px_per_mm;
        out.px_per_mm = (a + b) / 2.0;
        out.scales_agree = std::abs(a - b) <= SCALE_AGREEMENT * *out.px_per_mm;
    } else if (left_scale || right_scale) {
        // One marker hidden: its partner is trusted as far as it agrees with
        // the scale of earlier frames.
        const double one = (left_scale ? left_scale : right_scale)->px_per_mm;
        out.scales_agree =
            known_px_per_mm && std::abs(one - *known_px_per_mm) <= SCALE_AGREEMENT * one;
        out.px_per_mm = out.scales_agree ? (one + *known_px_per_mm) / 2.0 : one;
    } else {
        // Both hidden: the tracker holds their boxes, the scale stays too.
        out.px_per_mm = known_px_per_mm;
        out.scales_agree = known_px_per_mm.has_value();
    }

    const SearchRegion between = search_region(L, R);
    if (between.left >= between.right) return out;
    out.roi_valid = true;
    out.area = surface_band(between, frame.size());
    if (out.area.width < 4 || out.area.height < 8) return out;

    // The needle is looked for up to NEEDLE_HEADROOM_MM above the markers'
    // tops as well, so that a tall needle beside low markers is seen whole;
    // the surface is looked for in the band alone.
    const int headroom =
        out.px_per_mm ? static_cast<int>(std::ceil(NEEDLE_HEADROOM_MM * *out.px_per_mm)) : 0;
    const int top = out.area.y;
    const int search_top = std::max(0, top - std::min(headroom, frame.rows));
    const int lift = top - search_top;
    const cv::Rect search(out.area.x, search_top, out.area.width, out.area.br().y - search_top);
    const cv::Mat value = value_channel(frame(search));
    const std::vector<double> levels = row_medians(value, 0, value.cols, 0, value.rows);
    const std::optional<double> band_surface =
        surface_crossing(std::vector<double>(levels.begin() + lift, levels.end()));
    if (!band_surface || *band_surface < 4) return out;
    const std::optional<double> surface = *band_surface + lift;
    out.surface_y = search.y + *surface;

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
    const double threshold = std::max(4.0 * sigma, 6.0);
    const std::optional<Blob> blob = find_needle_blob(f, threshold);
    if (!blob || !out.px_per_mm) return out;
    const Blob axis = refine_axis(f, *blob, threshold / 2.0);
    const double ppm = *out.px_per_mm;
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
            // last row above it; only stop once the profile has started.
            if (k * PROFILE_STEP_PX > 2.0) break;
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
    const std::optional<double> end =
        subpixel::lasting_falling_crossing(smooth, handle_level / 2.0, peak, +1, hold);

    PreciseNeedle needle;
    needle.down = down;
    needle.insert = cv::Point2d(search.x + insert.x, search.y + insert.y);
    const double end_index = end.value_or(static_cast<double>(profile.size() - 1));
    needle.visible_px = end_index * PROFILE_STEP_PX;
    needle.top = needle.insert - down * needle.visible_px;
    const double shaft_mm = std::max(0.0, shaft_length_mm);
    const double total_mm = shaft_mm + DetectorConfig::HANDLE_LEN_MM;
    needle.depth_mm = std::clamp(total_mm - needle.visible_px / ppm, 0.0, shaft_mm);
    needle.angle_deg = std::atan2(down.y, std::abs(down.x)) * PRECISE_RAD_TO_DEG;

    // A frame counts when its ruler and its needle can be trusted: both
    // markers read alike, the handle's end seen inside the region with a
    // clear contrast, and a needle neither shorter than its handle nor longer
    // than its whole length.
    const double profile_noise = sigma / std::sqrt(3.0);
    const double visible_mm = needle.visible_px / ppm;
    needle.reliable = out.scales_agree && end.has_value() && handle_level > 5.0 * profile_noise &&
                      visible_mm > 0.8 * DetectorConfig::HANDLE_LEN_MM &&
                      visible_mm < total_mm + 3.0;
    out.needle = needle;
    return out;
}

double PreciseEstimator::measure(const cv::Mat& frame, const BBox& L, const BBox& R,
                                 double shaft_length_mm, DetectionResult& result) {
    const PreciseFindings found = measure_precise(frame, L, R, shaft_length_mm, px_per_mm_);
    if (found.px_per_mm && found.scales_agree) px_per_mm_ = found.px_per_mm;
    if (!px_per_mm_ && found.px_per_mm) px_per_mm_ = found.px_per_mm;
    const double mm_per_pixel = px_per_mm_ ? 1.0 / *px_per_mm_ : 0.0;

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
    const PreciseNeedle& n = *found.needle;
    const double ppm = *found.px_per_mm;

    std::optional<ReadoutSmoother::Readout> shown = smoother_.current();
    if (n.reliable) shown = smoother_.update(clock_(), n.depth_mm, n.angle_deg);
    const int depth_shown = shown ? shown->depth_mm : static_cast<int>(std::lround(n.depth_mm));
    const int angle_shown = shown ? shown->angle_deg : static_cast<int>(std::lround(n.angle_deg));

    auto pixel = [](cv::Point2d p) {
        return cv::Point(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
    };
    result.needle_detected = true;
    result.top = pixel(n.top);
    result.bottom = pixel(n.top + n.down * (DetectorConfig::HANDLE_LEN_MM * ppm));
    result.insert = pixel(n.insert);
    if (depth_shown > 0) result.needle_tip = pixel(n.insert + n.down * (depth_shown * ppm));
    result.insertion_mm = depth_shown;
    result.exposed_mm = static_cast<int>(std::lround(shaft_length_mm)) - depth_shown;
    result.angle = angle_shown;
    result.raw_insertion_mm = n.depth_mm;
    result.raw_angle = n.angle_deg;
    result.reliable = n.reliable;
    return mm_per_pixel;
}

void PreciseEstimator::reset() {
    px_per_mm_.reset();
    smoother_.reset();
}
