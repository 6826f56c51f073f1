/*
 * Turns measured values into the integers, texts and pixel positions that the display widgets put
 * on screen. The functions keep no state between calls, so they need no order. The bar functions
 * deal with an unusable scale before dividing, then truncate and clamp. The protractor function
 * first fits the frame into the display area and then places its lines from a constant table of
 * guides.
 */
#include "ui_components/display_math.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

int round_half_even(double value) {
    // NaN has to leave here: it fails every comparison below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(value)) return 0;
    double rounded = std::round(value);  // halves away from zero
    // Halving an exact half leaves a fraction of .25 or .75, never a tie, so doubling the rounded
    // half gives the even neighbour: 2.5 goes 1.25, 1, 2 and 3.5 goes 1.75, 2, 4.
    if (std::fabs(value - std::trunc(value)) == 0.5) rounded = 2.0 * std::round(value / 2.0);
    // Both limits are tested before the cast, because converting an out-of-range double to int is
    // undefined.
    if (rounded >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (rounded <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(rounded);
}

std::string format_signed(int value) { return (value >= 0 ? "+" : "") + std::to_string(value); }

std::string format_one_decimal(double value) {
    // glibc's printf rounds the exact binary value in the current rounding
    // mode (to nearest, ties to even), which is the rounding wanted here.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    std::string text(buffer);
    // A small negative such as -0.04 prints as "-0.0"; the sign of a zero is dropped.
    if (text == "-0.0") text = "0.0";
    return text;
}

ErrorBand error_band(int rounded_error) {
    // Widened before taking the magnitude, because that of INT_MIN does not fit an int.
    const long long magnitude = std::llabs(static_cast<long long>(rounded_error));
    // The limits are inclusive and ignore the sign: -5 is green, 6 to 8 yellow, 9 red.
    if (magnitude <= 5) return ErrorBand::Green;
    if (magnitude <= 8) return ErrorBand::Yellow;
    return ErrorBand::Red;
}

int depth_bar_value(std::optional<int> depth_mm, double full_scale_mm, int bar_maximum) {
    if (full_scale_mm <= 0.0 || bar_maximum <= 0) return 0;
    const double depth = depth_mm.value_or(0);
    // With a depth of 25, a full scale of 60 and a maximum of 100, 41.67 becomes 41.
    const double value = std::trunc(depth / full_scale_mm * bar_maximum);
    // A negative depth would otherwise be refused by the bar and leave the
    // previous value standing.
    return static_cast<int>(std::clamp(value, 0.0, static_cast<double>(bar_maximum)));
}

int countdown_bar_value(int elapsed_ms, double duration_ms) {
    // A run without a duration counts as finished, which also avoids the division by zero.
    if (duration_ms <= 0.0) return 100;
    const double value = std::trunc(static_cast<double>(elapsed_ms) / duration_ms * 100.0);
    return static_cast<int>(std::clamp(value, 0.0, 100.0));
}

double countdown_remaining_sec(int elapsed_ms, double duration_ms) {
    // The last tick can overshoot: 150 ms into a run of 120 ms gives -0.03, shown as 0.
    return std::max(0.0, (duration_ms - elapsed_ms) / 1000.0);
}

namespace {

struct Guide {
    int angle;
    int red, green, blue;
};

// Drawing order: the three slanted pairs, then the vertical.
constexpr Guide GUIDES[] = {
    {30, 255, 100, 100},
    {45, 255, 255, 100},
    {60, 100, 255, 100},
    {90, 255, 255, 255},
};

// Display-pixel offsets of the labels; they do not scale with the image.
constexpr int LABEL_DISTANCE_EXTRA = 15;
constexpr int LABEL_SHIFT_X = 15;
constexpr int LABEL_SHIFT_Y = 5;
constexpr int VERTICAL_LABEL_SHIFT_X = 10;
constexpr int VERTICAL_LABEL_SHIFT_Y = 5;
constexpr double BASE_FONT_POINT_SIZE = 10.0;

int truncate(double value) { return static_cast<int>(std::trunc(value)); }

}  // namespace

std::optional<ProtractorGeometry> protractor_geometry(PixelPoint insert, int scaled_w, int scaled_h,
                                                      int frame_w, int frame_h) {
    if (frame_w <= 0 || frame_h <= 0) return std::nullopt;

    const double scale_x = static_cast<double>(scaled_w) / frame_w;
    const double scale_y = static_cast<double>(scaled_h) / frame_h;
    // The smaller ratio keeps the whole frame visible, and the other axis gets equal margins. A
    // 1280x720 frame in 640x480 has ratios 0.5 and 0.67, so the scale is 0.5 and the offsets are 0
    // and 60; an insertion point at (640, 360) lands on (320, 240) with a radius of 60.
    const double scale = std::min(scale_x, scale_y);
    const double offset_x = (scaled_w - frame_w * scale) / 2.0;
    const double offset_y = (scaled_h - frame_h * scale) / 2.0;

    ProtractorGeometry geometry;
    const int cx = truncate(insert.x * scale + offset_x);
    const int cy = truncate(insert.y * scale + offset_y);
    const int r = truncate(PROTRACTOR_RADIUS_PX * scale);
    geometry.center = {cx, cy};
    geometry.radius = r;
    // Qt refuses a point size below 1; only a tiny view of a huge frame gets there.
    geometry.font_point_size = std::max(1, truncate(BASE_FONT_POINT_SIZE * scale));

    for (const Guide& guide : GUIDES) {
        // The vertical has no mirrored partner, as 180 - 90 is 90 again, and integer arithmetic
        // keeps it exactly upright.
        if (guide.angle == 90) {
            geometry.lines.push_back(
                {guide.angle,
                 guide.red,
                 guide.green,
                 guide.blue,
                 {cx, cy - r},
                 {cx - VERTICAL_LABEL_SHIFT_X, cy - r - VERTICAL_LABEL_SHIFT_Y},
                 "90°"});
            continue;
        }
        // Left line first: its direction is mirrored about the vertical.
        for (const double theta_deg : {180.0 - guide.angle, static_cast<double>(guide.angle)}) {
            const double theta = theta_deg * std::numbers::pi / 180.0;
            const double c = std::cos(theta);
            const double s = std::sin(theta);
            // Screen y grows downwards, so the sine is subtracted. At 45° with centre (320, 240)
            // and radius 60, the offset of 42.43 gives the end (362, 197).
            const PixelPoint end{truncate(cx + r * c), truncate(cy - r * s)};
            const PixelPoint anchor{truncate(cx + (r + LABEL_DISTANCE_EXTRA) * c),
                                    truncate(cy - (r + LABEL_DISTANCE_EXTRA) * s)};
            geometry.lines.push_back({guide.angle,
                                      guide.red,
                                      guide.green,
                                      guide.blue,
                                      end,
                                      {anchor.x - LABEL_SHIFT_X, anchor.y + LABEL_SHIFT_Y},
                                      std::to_string(guide.angle) + "°"});
        }
    }
    return geometry;
}
