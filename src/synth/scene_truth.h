// What a rendered frame shows, in the terms of the measurement engine: the
// surface row, the insertion point, the needle's top and handle/shaft
// junction, the two marker boxes as OpenCV's QR detector encloses a code's
// corner points, and the pose and scale that produced them.
#pragma once

#include <opencv2/core/types.hpp>

#include "synth/needle_pose.h"

struct SceneTruth {
    int frame_index = 0;
    double px_per_mm = 0.0;
    double shaft_length_mm = 0.0;
    int surface_y = 0;
    NeedlePose needle;

    // Needle points in frame pixels (pixel centres at integer coordinates).
    // The insertion point lies on the surface row; with no needle present
    // the points still tell where it would stand.
    cv::Point2d insert;
    cv::Point2d top;
    cv::Point2d junction;
    double exposed_shaft_mm = 0.0;  // shaft visible above the surface

    // The codes' module areas (quiet zone excluded) after this frame's jitter.
    cv::Rect marker_l;
    cv::Rect marker_r;
};
