// Everything that describes the practice block seen through a real camera:
// a world in millimetres (the block's top face is the plane y = 0 and the
// needle enters it at the origin; x runs right along the block, z toward the
// camera), the codes on cards standing upright beside the needle, an
// optional hand holding the needle, the camera's pose and lens, and the
// sensor's imperfections. Angles are degrees, lengths millimetres unless a
// name says pixels.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core/matx.hpp>

#include "synth/needle_pose.h"
#include "synth/pinhole_camera.h"
#include "synth/scene_params.h"

enum class HandGrip {
    None,
    Top,    // thumb and index finger over the handle's upper end
    Lower,  // over the handle's lower half
};

struct CameraSceneParams {
    static constexpr double QR_SIZE_MM = SceneParams::QR_SIZE_MM;
    static constexpr double HANDLE_LEN_MM = SceneParams::HANDLE_LEN_MM;

    int width = 1280;
    int height = 720;

    // Camera. It looks at `look_at_mm` (by default the insertion point) from
    // `distance_mm`; without a distance it stands where the look-at point is
    // drawn at `px_per_mm`. Yaw, pitch and roll turn it about the look-at
    // point, so that with all three at zero it looks straight at the block's
    // front from the surface's height and the top face is not seen.
    double px_per_mm = 5.0;
    std::optional<double> distance_mm;
    std::optional<cv::Vec3d> look_at_mm;
    double yaw_deg = 0.0;
    double pitch_deg = 0.0;  // positive looks down onto the top face
    double roll_deg = 0.0;
    double focal_px = 1000.0;
    double k1 = 0.0;  // radial distortion, negative for barrel
    double k2 = 0.0;
    double vignetting = 0.0;  // light lost in the frame's corners, 0 to 0.8

    // Needle.
    double shaft_length_mm = 40.0;
    double handle_width_mm = 1.4;
    HandleMetal handle_metal = HandleMetal::Steel;
    double shaft_width_mm = 0.3;
    double shaft_brightness = 60.0;
    NeedlePose needle;
    // The needle's vertical plane turned about the vertical through the
    // insertion point, out of the markers' plane; the angle to the surface
    // stays what the pose says.
    double out_of_plane_deg = 0.0;

    // Block: the needle enters this far behind the front face, and the top
    // face reaches this far behind the needle.
    double block_front_mm = 15.0;
    double block_back_mm = 35.0;
    // How much of the light from inside the block the silicone stops: 1 hides
    // the needle inside it; below 1 the shaft shows through either face,
    // dimmed, down to its tip.
    double silicone_opacity = 1.0;

    // Markers: the inner edge of each code's modules lies `marker_gap_mm` left
    // and right of the insertion point; the cards stand `marker_offset_mm` in
    // front of the needle's plane (negative: behind it).
    double marker_gap_mm = 60.0;
    double marker_offset_mm = 0.0;
    // Height of the codes' top edge above the surface; by default clear of
    // the longest needle standing upright.
    std::optional<double> marker_top_mm;
    int qr_version = 1;         // 1 to 4
    int quiet_modules = 2;      // white modules round the code: 4 is the standard
    double card_margin_mm = 0;  // white card beyond the quiet zone
    std::string marker_text_left = "ORVELIN-L";
    std::string marker_text_right = "ORVELIN-R";

    HandGrip hand = HandGrip::None;
    double hand_blur_px = 3.0;  // the fingers are nearer than the needle, so out of focus

    // Sensor and compression.
    double lighting_gradient = 0.15;
    double noise_sigma = 2.0;
    double blur_sigma = 0.8;
    double motion_blur_px = 0.0;   // length of the smear
    double motion_blur_deg = 0.0;  // its direction, 0 along the rows
    // Peak relative change of exposure, swinging over 30 frames.
    double exposure_drift = 0.0;
    // A camera on a shaky stand: the picture moves by up to this many whole
    // pixels each way from frame to frame (the lens's axis moving across the
    // sensor); the truth moves with it.
    int shake_px = 0;
    int jpeg_quality = 0;  // 0 leaves the frame uncompressed
    std::uint64_t seed = 1;

    double marker_top() const;
    double distance() const;
    cv::Vec3d look_at() const;
    PinholeCamera camera() const;
    // Unit vector along the needle from the insertion point toward its top.
    cv::Vec3d needle_axis(const NeedlePose& pose) const;
    // Each code's module corners: top left, top right, bottom right, bottom
    // left as printed; left code first.
    std::array<std::array<cv::Vec3d, 4>, 2> code_corners() const;
};

// Why the parameters cannot make a scene, or no value when they can: the
// ranges, that the camera sees the needle from in front of the block and
// that both cards and the needle's top lie inside the frame.
std::optional<std::string> validate_camera_scene_params(const CameraSceneParams& params);
