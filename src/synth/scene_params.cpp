/*
 * Decides whether a scene can be rendered, answering with a message for the first rule broken or
 * with no value when none is. The scene check runs from plain ranges to geometry: the frame size
 * and scale come first, then the other settings, and only then is a layout derived to see whether
 * the marker cards fit. It ends by handing the scene's own pose to the pose check, which can also
 * be called alone for other poses. That check takes the scene's parameters as already valid and
 * keeps no state.
 */
#include "synth/scene_params.h"

#include <cmath>
#include <sstream>

#include "synth/param_rules.h"
#include "synth/scene_layout.h"

namespace {

constexpr int MIN_WIDTH = 160;
constexpr int MIN_HEIGHT = 120;
constexpr int MAX_SIDE = 8192;

using scene_rules::describe;
using scene_rules::in_range;

}  // namespace

std::optional<std::string> validate_needle_pose(const SceneParams& params, const NeedlePose& pose) {
    if (!in_range(pose.depth_mm, 0.0, params.shaft_length_mm)) {
        std::ostringstream text;
        text << "depth " << pose.depth_mm << " mm must lie between 0 and the shaft length ("
             << params.shaft_length_mm << " mm)";
        return text.str();
    }
    if (!in_range(pose.angle_deg, 0.0, 90.0)) {
        return describe("angle", pose.angle_deg, "degrees must lie between 0 and 90");
    }
    // An absent needle skips the geometry but not the ranges above, because the renderer's truth
    // still computes its points from depth and angle.
    if (!pose.present) return std::nullopt;

    const SceneLayout::Needle needle = SceneLayout::needle(params, pose);
    const cv::Point2d top = needle.top;
    if (top.x < 0 || top.x > params.width - 1 || top.y < 0) {
        std::ostringstream text;
        text << "the needle's top (" << top.x << ", " << top.y
             << ") lies outside the frame; lower the scale or move the insertion point";
        return text.str();
    }
    const SceneLayout layout = SceneLayout::of(params);
    // The box's right edge is exclusive and equality is refused: a left box at x 100, 175 wide,
    // gives 275, so a top at column 275 fails and 275.5 passes. The limits are the module areas,
    // so the top may stand over a quiet zone.
    if (top.x <= layout.code_box[0].br().x || top.x >= layout.code_box[1].x) {
        std::ostringstream text;
        text << "the needle's top (column " << top.x
             << ") leaves the space between the markers; widen the marker gap or raise the angle";
        return text.str();
    }
    const int marker_top = layout.marker_top_y;
    // Rows grow downwards, and jitter can lower a marker while the needle stays put. With marker
    // tops at row 300 and a jitter of 2, the needle's top must be at row 302 or below. Shake is
    // left out because it moves needle and markers together.
    if (top.y < marker_top + params.marker_jitter_px) {
        std::ostringstream text;
        text << "the needle's top (row " << top.y << ") rises above the markers' tops (row "
             << marker_top << "); lower the scale or raise the markers";
        return text.str();
    }
    return std::nullopt;
}

std::optional<std::string> validate_scene_params(const SceneParams& params) {
    if (params.width < MIN_WIDTH || params.width > MAX_SIDE || params.height < MIN_HEIGHT ||
        params.height > MAX_SIDE) {
        std::ostringstream text;
        text << "frame size " << params.width << " x " << params.height << " must lie between "
             << MIN_WIDTH << " x " << MIN_HEIGHT << " and " << MAX_SIDE << " x " << MAX_SIDE;
        return text.str();
    }
    // NaN would slip past the comparison with zero, so finiteness is tested separately.
    if (!std::isfinite(params.px_per_mm) || params.px_per_mm <= 0.0) {
        return describe("scale", params.px_per_mm, "pixels per millimetre must be positive");
    }
    const double shaft = params.shaft_length_mm;
    // Exact comparison works because these whole numbers have exact double values; a computed
    // 39.999 is refused.
    if (shaft != 30.0 && shaft != 40.0 && shaft != 50.0 && shaft != 60.0) {
        return describe("shaft length", shaft, "mm must be 30, 40, 50 or 60");
    }
    if (!in_range(params.handle_width_mm, 0.1, 5.0)) {
        return describe("handle width", params.handle_width_mm, "mm must lie between 0.1 and 5");
    }
    if (!in_range(params.shaft_width_mm, 0.01, params.handle_width_mm) ||
        params.shaft_width_mm >= params.handle_width_mm) {
        return describe("shaft width", params.shaft_width_mm,
                        "mm must be positive and narrower than the handle");
    }
    if (!in_range(params.shaft_brightness, 0.0, 255.0)) {
        return describe("shaft brightness", params.shaft_brightness, "must lie between 0 and 255");
    }
    // Silicone starts one row below the surface, so height - 2 leaves it at least the last row: at
    // height 720, surface 718 leaves row 719.
    if (params.surface_y < 1 || params.surface_y > params.height - 2) {
        std::ostringstream text;
        text << "surface row " << params.surface_y << " must lie between 1 and "
             << params.height - 2;
        return text.str();
    }
    if (params.insert_x < 0 || params.insert_x > params.width - 1) {
        std::ostringstream text;
        text << "insertion column " << params.insert_x << " must lie between 0 and "
             << params.width - 1;
        return text.str();
    }
    if (!in_range(params.marker_gap_mm, 0.5, 1000.0)) {
        return describe("marker gap", params.marker_gap_mm, "mm must lie between 0.5 and 1000");
    }
    // The renderer draws from -j to j, a range that needs j to be zero or more; zero gives no
    // displacement.
    if (params.marker_jitter_px < 0 || params.marker_jitter_px > 20) {
        return describe("marker jitter", params.marker_jitter_px,
                        "pixels must lie between 0 and 20");
    }
    if (params.shake_px < 0 || params.shake_px > 20) {
        return describe("shake", params.shake_px, "pixels must lie between 0 and 20");
    }
    if (!in_range(params.silicone_opacity, 0.0, 1.0)) {
        return describe("silicone opacity", params.silicone_opacity, "must lie between 0 and 1");
    }
    // At 0.9 the darkest corner still has a gain of about 1 - 0.45 - 0.225 = 0.325, so brightness
    // stays positive.
    if (!in_range(params.lighting_gradient, 0.0, 0.9)) {
        return describe("lighting gradient", params.lighting_gradient,
                        "must lie between 0 and 0.9");
    }
    if (!in_range(params.noise_sigma, 0.0, 50.0)) {
        return describe("noise", params.noise_sigma, "grey levels must lie between 0 and 50");
    }
    if (!in_range(params.blur_sigma, 0.0, 10.0)) {
        return describe("blur", params.blur_sigma, "pixels must lie between 0 and 10");
    }

    const SceneLayout layout = SceneLayout::of(params);
    // Jitter and shake can push the same way, so their largest values add up.
    const int j = params.marker_jitter_px + params.shake_px;
    for (const cv::Point& origin : layout.card_origin) {
        const cv::Rect card(origin, cv::Size(layout.card_size, layout.card_size));
        if (card.x - j < 0 || card.x + card.width + j > params.width) {
            return std::string(
                "the markers do not fit across the frame; lower the scale or the marker gap");
        }
        // The whole card counts here, quiet zone included. A 125 px card at row 470 with j = 5
        // reaches 600, which just passes for surface row 600.
        if (card.y - j < 0 || card.y + card.height + j > params.surface_y) {
            return std::string(
                "the markers do not fit between the frame's top and the surface; lower the scale "
                "or move the surface or the markers");
        }
    }
    return validate_needle_pose(params, params.needle);
}
