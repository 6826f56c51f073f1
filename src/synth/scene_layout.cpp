/*
 * Converts a scene's millimetre sizes into pixel positions for the two marker cards and the
 * needle. The cards are sized first, since the rounded card fixes the module size that the quiet
 * zones and code boxes are measured in. The needle is worked out separately from the scene and a
 * pose, so a new pose leaves the card layout unchanged.
 */
#include "synth/scene_layout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The engine searches for the surface at most 500 rows below the markers'
// tops; stay clearly inside that.
constexpr int MAX_MARKER_RISE_PX = 480;
// Room left above the tallest needle so its top is not on the markers' row.
constexpr double MARKER_HEADROOM_MM = 8.0;

}  // namespace

SceneLayout SceneLayout::of(const SceneParams& params) {
    SceneLayout layout;
    const double ppm = params.px_per_mm;
    const double nominal_module = SceneParams::QR_SIZE_MM * ppm / CODE_MODULES;
    layout.card_size =
        std::max(CARD_MODULES, static_cast<int>(std::lround(CARD_MODULES * nominal_module)));
    // Recomputed from the rounded card, so that the modules fill its whole pixels exactly; the
    // nominal size could drift from the card's edge.
    layout.module_px = static_cast<double>(layout.card_size) / CARD_MODULES;

    if (params.marker_top_y) {
        layout.marker_top_y = *params.marker_top_y;
    } else {
        const double rise =
            (params.shaft_length_mm + SceneParams::HANDLE_LEN_MM + MARKER_HEADROOM_MM) * ppm;
        layout.marker_top_y =
            params.surface_y - std::min(MAX_MARKER_RISE_PX, static_cast<int>(std::lround(rise)));
    }

    const double quiet = QUIET_MODULES * layout.module_px;
    const double code = CODE_MODULES * layout.module_px;
    const double gap = params.marker_gap_mm * ppm;
    const int card_y = static_cast<int>(std::lround(layout.marker_top_y - quiet));
    // The gap runs from the insertion column to the nearer edge of each code, not of its card, so
    // the quiet zone reaches into the gap.
    const std::array<double, 2> card_x = {params.insert_x - gap - code - quiet,
                                          params.insert_x + gap - quiet};
    for (int i = 0; i < 2; ++i) {
        const cv::Point origin(static_cast<int>(std::lround(card_x[i])), card_y);
        layout.card_origin[i] = origin;
        // Rounding outward keeps the whole code inside the box: origin 10, quiet 8.4 and code 44.1
        // give 18 to 63.
        const int left = static_cast<int>(std::floor(origin.x + quiet));
        const int top = static_cast<int>(std::floor(origin.y + quiet));
        const int right = static_cast<int>(std::ceil(origin.x + quiet + code));
        const int bottom = static_cast<int>(std::ceil(origin.y + quiet + code));
        layout.code_box[i] = cv::Rect(left, top, right - left, bottom - top);
    }
    return layout;
}

SceneLayout::Needle SceneLayout::needle(const SceneParams& params, const NeedlePose& pose) {
    Needle needle;
    const double ppm = params.px_per_mm;
    const double a = pose.angle_deg * std::numbers::pi / 180.0;
    const double side = pose.lean == Lean::Right ? 1.0 : -1.0;
    // Rows grow downward, so up has a negative y: 90 degrees gives about (0, -1), and 45 degrees
    // leaning right (0.707, -0.707).
    needle.up = cv::Point2d(side * std::cos(a), -std::sin(a));
    // The boundary between the surface row and the first silicone row.
    needle.entry = cv::Point2d(params.insert_x, params.surface_y + 0.5);
    // A depth beyond the shaft's length leaves no exposed shaft, and the handle then starts at the
    // entry point.
    needle.exposed_shaft_px = std::max(0.0, params.shaft_length_mm - pose.depth_mm) * ppm;
    needle.handle_px = SceneParams::HANDLE_LEN_MM * ppm;
    needle.junction = needle.entry + needle.up * needle.exposed_shaft_px;
    needle.top = needle.junction + needle.up * needle.handle_px;
    return needle;
}
