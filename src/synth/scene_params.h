// Everything that describes a synthetic side view of the practice block:
// frame size and scale, where the surface and the insertion point lie, the
// needle and its pose, the markers' placement and the camera's imperfections
// (lighting gradient, sensor noise, blur, marker jitter), and the seed that
// makes the randomness repeatable. Positions are frame pixels (x right,
// y down), lengths millimetres, angles degrees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "synth/needle_pose.h"

// The metal the handle is wound from: bright steel, or copper, which is
// bright in red only.
enum class HandleMetal { Steel, Copper };

struct SceneParams {
    static constexpr double QR_SIZE_MM = 35.0;  // height of a code's modules, quiet zone excluded
    static constexpr double HANDLE_LEN_MM = 20.0;

    int width = 1280;
    int height = 720;
    double px_per_mm = 5.0;

    // The surface row is the last background row above the silicone, the row
    // the measurement engine reports; the silicone starts one row below.
    int surface_y = 600;
    int insert_x = 640;

    double shaft_length_mm = 40.0;  // 30, 40, 50 or 60
    double handle_width_mm = 1.4;
    HandleMetal handle_metal = HandleMetal::Steel;
    double shaft_width_mm = 0.3;  // drawn at least MIN_SHAFT_WIDTH_PX wide
    // Grey level of the shaft. A thin polished shaft shows only a narrow
    // reflection, so it looks much dimmer than the wound handle.
    double shaft_brightness = 60.0;
    NeedlePose needle;

    // Horizontal distance from the insertion column to the inner edge of each
    // code's modules.
    double marker_gap_mm = 60.0;
    // Top row of both codes' modules; by default high enough for the longest
    // needle standing upright, but close enough to the surface that the
    // engine's surface search (which looks at most 500 rows below the markers'
    // tops) still reaches it.
    std::optional<int> marker_top_y;
    int marker_jitter_px = 2;  // largest per-frame displacement of each code, per axis
    // Largest per-frame displacement of the whole picture, per axis, in whole
    // pixels, as a camera on a shaky stand gives; the truth moves with it.
    int shake_px = 0;

    // How much of the needle inside the block the silicone hides: 1 hides it
    // all; below 1 the shaft shows through, dimmed, down to its tip.
    double silicone_opacity = 1.0;

    // Relative brightness change across the frame's width (left darker, right
    // brighter), half as much from top to bottom.
    double lighting_gradient = 0.15;
    double noise_sigma = 2.0;  // grey levels
    double blur_sigma = 0.8;   // pixels
    std::uint64_t seed = 1;

    static constexpr double MIN_SHAFT_WIDTH_PX = 1.0;
};

// Why the parameters cannot make a measurable scene, or no value when they
// can. Checks the ranges, that the markers fit between the frame's edges and
// the surface, and that the needle in its pose stays inside the frame,
// between the markers and below their tops.
std::optional<std::string> validate_scene_params(const SceneParams& params);

// Why the pose cannot be rendered in this scene, or no value. The same checks
// that `validate_scene_params` applies to the scene's own pose.
std::optional<std::string> validate_needle_pose(const SceneParams& params, const NeedlePose& pose);
