// Arithmetic behind the display components: rounding and colouring of
// measurement errors, bar values, the countdown caption and the protractor
// geometry. Kept free of widgets so that every number shown on screen can be
// checked without building one.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Rounds to the nearest integer, an exact half going to the even neighbour
// (12.5 -> 12, 13.5 -> 14). Values beyond the int range saturate; NaN gives 0.
int round_half_even(double value);

// "+4", "+0", "-8": the sign is written for zero and positive errors too, so a
// reading never looks unsigned.
std::string format_signed(int value);

// `value` with exactly one decimal, rounded from its exact binary value with
// an exact half going to the even digit (0.25 -> "0.2", 2.95 -> "3.0" because
// the double nearest 2.95 lies just above it).
std::string format_one_decimal(double value);

// How far a rounded error is from its target, in the metrics panel's fixed
// thresholds (the same for millimetres and degrees).
enum class ErrorBand { Green, Yellow, Red };
ErrorBand error_band(int rounded_error);

// Depth bar value: `depth / full_scale_mm * bar_maximum` truncated toward
// zero and kept within 0..bar_maximum; an absent depth counts as 0.
int depth_bar_value(std::optional<int> depth_mm, double full_scale_mm, int bar_maximum);

// Countdown bar (0..100) and remaining seconds after `elapsed_ms` of a run of
// `duration_ms`.
int countdown_bar_value(int elapsed_ms, double duration_ms);
double countdown_remaining_sec(int elapsed_ms, double duration_ms);

struct PixelPoint {
    int x = 0;
    int y = 0;
    bool operator==(const PixelPoint&) const = default;
};

// One line of the protractor with its label, in display pixels.
struct ProtractorLine {
    int guide_angle = 0;
    int red = 0;
    int green = 0;
    int blue = 0;
    PixelPoint end;
    PixelPoint label_baseline;
    std::string label;
};

// The protractor as drawn over an image scaled for display: a half-disc of
// `radius` around `center` and its guide lines in drawing order.
struct ProtractorGeometry {
    PixelPoint center;
    int radius = 0;
    int font_point_size = 1;
    std::vector<ProtractorLine> lines;
};

// Radius of the protractor in frame pixels; it is shown at display scale.
inline constexpr double PROTRACTOR_RADIUS_PX = 120.0;

// Places the protractor for an insertion point given in frame pixels on an
// image of `frame_w` x `frame_h` shown scaled to `scaled_w` x `scaled_h`.
// Absent for a degenerate frame size, which has no scale.
std::optional<ProtractorGeometry> protractor_geometry(PixelPoint insert, int scaled_w, int scaled_h,
                                                      int frame_w, int frame_h);
