/*
 * Derives the geometry of a camera scene from its parameters and checks that the scene can be
 * shown. The member functions fill in defaults for optional settings and compute the camera, the
 * needle's direction and the codes' corners afresh on each call, so they follow any change to the
 * fields. Validation goes from plain number ranges to rules between fields and last to geometry,
 * which builds the camera from values already checked. It stops at the first problem and returns
 * its message.
 */
#include "synth/camera_scene_params.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>
#include <vector>

#include "synth/param_rules.h"

namespace {

// Room above the tallest needle, and the highest the codes rise above the
// surface in the frame, as in the side-view scene.
constexpr double MARKER_HEADROOM_MM = 8.0;
// Divided by the scale to give a height: at 5 pixels per millimetre the codes' top edge may rise
// 96 mm.
constexpr double MAX_MARKER_RISE_PX = 480.0;
constexpr int MIN_WIDTH = 160;
constexpr int MIN_HEIGHT = 120;
constexpr int MAX_SIDE = 4096;
// The camera must stay this far in front of anything it looks at.
constexpr double MIN_CLEARANCE_MM = 20.0;

using scene_rules::describe;
using scene_rules::in_range;

// Inside the frame however far the shake moves the picture.
bool inside(const cv::Point2d& p, const CameraSceneParams& params) {
    // The margin applies on all four sides: with a width of 1280 and a shake of 10, x must lie
    // between 10 and 1269.
    const int s = params.shake_px;
    return p.x >= s && p.y >= s && p.x <= params.width - 1 - s && p.y <= params.height - 1 - s;
}

}  // namespace

// Without a set height the lower of two limits wins. At 20 pixels per millimetre the frame allows
// 24 mm, less than a 40 mm shaft with headroom, so the codes then stand lower than the needle's
// top.
double CameraSceneParams::marker_top() const {
    if (marker_top_mm) return *marker_top_mm;
    return std::min(MAX_MARKER_RISE_PX / px_per_mm,
                    shaft_length_mm + HANDLE_LEN_MM + MARKER_HEADROOM_MM);
}

// A pinhole camera draws focal_px / distance pixels per millimetre, so 1000 pixels at a scale of 5
// gives 200 mm. Once a distance is set, `px_per_mm` no longer places the camera, but it still
// limits the default marker height.
double CameraSceneParams::distance() const {
    return distance_mm ? *distance_mm : focal_px / px_per_mm;
}

cv::Vec3d CameraSceneParams::look_at() const { return look_at_mm.value_or(cv::Vec3d(0, 0, 0)); }

PinholeCamera CameraSceneParams::camera() const {
    PinholeCamera camera = PinholeCamera::looking_at({width, height}, focal_px, look_at(),
                                                     distance(), yaw_deg, pitch_deg, roll_deg);
    // looking_at() takes only the pose and focal length, so the lens distortion has to be added to
    // its result.
    camera.k1 = k1;
    camera.k2 = k2;
    return camera;
}

// The height part is sin(a) whatever the out-of-plane turn, which keeps the angle to the surface,
// and the squares add up to 1. A pose of 60 degrees leaning right with no turn gives about (0.5,
// 0.87, 0).
cv::Vec3d CameraSceneParams::needle_axis(const NeedlePose& pose) const {
    const double a = pose.angle_deg * std::numbers::pi / 180.0;
    const double b = out_of_plane_deg * std::numbers::pi / 180.0;
    // Mirrors x only, so a positive out-of-plane angle brings the needle's top toward the camera
    // for either lean.
    const double side = pose.lean == Lean::Right ? 1.0 : -1.0;
    return {side * std::cos(a) * std::cos(b), std::sin(a), std::cos(a) * std::sin(b)};
}

std::array<std::array<cv::Vec3d, 4>, 2> CameraSceneParams::code_corners() const {
    const double top = marker_top();
    const double bottom = top - QR_SIZE_MM;
    const double z = marker_offset_mm;
    // Left edges of the two codes. The left one starts a whole code width further out, so that
    // both inner edges lie `marker_gap_mm` from the insertion point.
    const std::array<double, 2> lefts = {-marker_gap_mm - QR_SIZE_MM, marker_gap_mm};
    std::array<std::array<cv::Vec3d, 4>, 2> corners;
    for (int i = 0; i < 2; ++i) {
        const double l = lefts[i], r = lefts[i] + QR_SIZE_MM;
        corners[i] = {cv::Vec3d(l, top, z), cv::Vec3d(r, top, z), cv::Vec3d(r, bottom, z),
                      cv::Vec3d(l, bottom, z)};
    }
    return corners;
}

std::optional<std::string> validate_camera_scene_params(const CameraSceneParams& p) {
    if (p.width < MIN_WIDTH || p.width > MAX_SIDE || p.height < MIN_HEIGHT || p.height > MAX_SIDE) {
        std::ostringstream text;
        text << "frame size " << p.width << " x " << p.height << " must lie between " << MIN_WIDTH
             << " x " << MIN_HEIGHT << " and " << MAX_SIDE << " x " << MAX_SIDE;
        return text.str();
    }
    // The order of the rows decides which message comes first. The scale leads because the default
    // marker top further down is derived from it. The depth's upper limit is the shaft length,
    // which is itself checked only after this table, so a wrong length can show up as a depth
    // error.
    const struct {
        const char* what;
        double value, low, high;
        const char* unit;
    } ranges[] = {
        {"scale", p.px_per_mm, 0.5, 50, "pixels per millimetre"},
        {"focal length", p.focal_px, 100, 20000, "pixels"},
        {"yaw", p.yaw_deg, -60, 60, "degrees"},
        {"pitch", p.pitch_deg, -30, 60, "degrees"},
        {"roll", p.roll_deg, -45, 45, "degrees"},
        {"k1", p.k1, -0.5, 0.5, ""},
        {"k2", p.k2, -0.5, 0.5, ""},
        {"vignetting", p.vignetting, 0, 0.8, ""},
        {"handle width", p.handle_width_mm, 0.1, 5, "mm"},
        {"shaft width", p.shaft_width_mm, 0.01, 5, "mm"},
        {"shaft brightness", p.shaft_brightness, 0, 255, ""},
        {"angle", p.needle.angle_deg, 0, 90, "degrees"},
        {"depth", p.needle.depth_mm, 0, p.shaft_length_mm, "mm (0 to the shaft length)"},
        {"out-of-plane lean", p.out_of_plane_deg, -45, 45, "degrees"},
        {"block front", p.block_front_mm, 1, 200, "mm"},
        {"block back", p.block_back_mm, 1, 500, "mm"},
        {"marker gap", p.marker_gap_mm, 0.5, 1000, "mm"},
        {"marker offset", p.marker_offset_mm, -100, 100, "mm"},
        {"marker top", p.marker_top(), 1, 1000, "mm"},
        {"QR version", static_cast<double>(p.qr_version), 1, 4, ""},
        {"quiet zone", static_cast<double>(p.quiet_modules), 0, 8, "modules"},
        {"card margin", p.card_margin_mm, 0, 100, "mm"},
        {"hand blur", p.hand_blur_px, 0, 20, "pixels"},
        {"lighting gradient", p.lighting_gradient, 0, 0.9, ""},
        {"noise", p.noise_sigma, 0, 50, "grey levels"},
        {"blur", p.blur_sigma, 0, 10, "pixels"},
        {"motion blur", p.motion_blur_px, 0, 40, "pixels"},
        {"motion blur direction", p.motion_blur_deg, -360, 360, "degrees"},
        {"exposure drift", p.exposure_drift, 0, 0.5, ""},
        {"silicone opacity", p.silicone_opacity, 0, 1, ""},
        {"shake", static_cast<double>(p.shake_px), 0, 20, "pixels"},
    };
    for (const auto& r : ranges) {
        if (!in_range(r.value, r.low, r.high)) {
            std::ostringstream text;
            // The space before the unit is dropped for values without one, so a yaw of 75 reads
            // "yaw 75 degrees must lie between -60 and 60".
            text << r.what << " " << r.value << (*r.unit ? " " : "") << r.unit
                 << " must lie between " << r.low << " and " << r.high;
            return text.str();
        }
    }
    const double shaft = p.shaft_length_mm;
    // Comparing doubles exactly works here because these whole numbers have exact representations;
    // 40.1 is refused.
    if (shaft != 30.0 && shaft != 40.0 && shaft != 50.0 && shaft != 60.0) {
        return describe("shaft length", shaft, "mm must be 30, 40, 50 or 60");
    }
    // Each width may be within its own range and still fail here; equal widths are refused too.
    if (p.shaft_width_mm >= p.handle_width_mm) {
        return describe("shaft width", p.shaft_width_mm, "mm must be narrower than the handle");
    }
    if (p.jpeg_quality != 0 && (p.jpeg_quality < 5 || p.jpeg_quality > 100)) {
        return describe("JPEG quality", p.jpeg_quality, "must be 0 (none) or 5 to 100");
    }
    // Only a distance that was set is held to this range. One derived from focal length and scale
    // can be as small as 100 / 50 = 2 mm, which the position checks below refuse with the default
    // look-at point.
    if (p.distance_mm && !in_range(*p.distance_mm, 30, 5000)) {
        return describe("camera distance", *p.distance_mm, "mm must lie between 30 and 5000");
    }

    const PinholeCamera camera = p.camera();
    const cv::Vec3d eye = camera.position();
    // Both conditions must hold. With a block front of 15 mm, a camera less than 35 mm in front of
    // the needle is refused only if it is also less than 20 mm above the surface; higher up it may
    // look down from there.
    if (eye[2] < p.block_front_mm + MIN_CLEARANCE_MM && eye[1] < MIN_CLEARANCE_MM) {
        return std::string("the camera stands inside or behind the block; lower the yaw");
    }
    const cv::Vec3d up = p.needle_axis(p.needle);
    // The needle's upper end lies along its axis by the shaft left outside the block plus the
    // handle: at a depth of 10 mm, 30 mm of a 40 mm shaft.
    const cv::Vec3d top =
        up * (std::max(0.0, shaft - p.needle.depth_mm) + CameraSceneParams::HANDLE_LEN_MM);
    // The needle's top must stay second in this list, because it is erased by position further
    // down.
    std::vector<cv::Vec3d> seen = {cv::Vec3d(0, 0, 0), top};
    for (const auto& code : p.code_corners()) {
        for (const cv::Vec3d& corner : code) seen.push_back(corner);
    }
    // Runs before anything is projected, since a point level with or behind the camera has no
    // meaningful place in the picture. The needle's top is tested here even when no needle is
    // present.
    for (const cv::Vec3d& point : seen) {
        if (camera.to_camera(point)[2] < MIN_CLEARANCE_MM) {
            return std::string("the camera stands too close to the scene; raise the distance");
        }
    }
    // Without a needle its top need not be in the frame, but the insertion point and all eight
    // code corners still must be.
    if (!p.needle.present) seen.erase(seen.begin() + 1);
    for (const cv::Vec3d& point : seen) {
        const cv::Point2d q = camera.project(point);
        if (!inside(q, p)) {
            std::ostringstream text;
            // Gives the point both in the world and in the picture, so the reader can tell which
            // part left the frame and on which side.
            text << "the point (" << point[0] << ", " << point[1] << ", " << point[2]
                 << ") mm falls outside the frame at (" << q.x << ", " << q.y
                 << "); lower the scale or the marker gap, or turn the camera less";
            return text.str();
        }
    }
    return std::nullopt;
}
