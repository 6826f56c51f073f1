// Where the parts of a synthetic scene lie in the frame, derived from its
// parameters: the two marker cards and their module areas, and the needle's
// entry, junction and top for a pose. Shared by the parameter checks and the
// renderer so that both agree to the pixel.
#pragma once

#include <array>

#include <opencv2/core/types.hpp>

#include "synth/scene_params.h"

struct SceneLayout {
    // A code of version 1 has 21 modules across; the encoder adds a quiet zone
    // of 2 modules on each side. A narrow quiet zone keeps the white card out
    // of the engine's needle region, which keeps only 15 % of a code's width
    // clear beside each code.
    static constexpr int CODE_MODULES = 21;
    static constexpr int QUIET_MODULES = 2;
    static constexpr int CARD_MODULES = CODE_MODULES + 2 * QUIET_MODULES;

    struct Needle {
        cv::Point2d entry;  // where the axis crosses the surface line
        cv::Point2d junction;
        cv::Point2d top;
        cv::Point2d up;  // unit vector from the entry toward the top
        double exposed_shaft_px = 0.0;
        double handle_px = 0.0;
    };

    int marker_top_y = 0;
    int card_size = 0;                     // side of a card in pixels
    double module_px = 0.0;                // side of a module as drawn
    std::array<cv::Point, 2> card_origin;  // left card, right card
    std::array<cv::Rect, 2> code_box;      // module areas, enclosing whole pixels

    static SceneLayout of(const SceneParams& params);
    static Needle needle(const SceneParams& params, const NeedlePose& pose);
};
