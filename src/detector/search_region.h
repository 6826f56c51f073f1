// Where both estimators look for the surface and the needle: the region
// between the two markers, and its surface band as far as it lies inside the
// frame. Kept in one place so that either estimator looks at the same part of
// the picture.
#pragma once

#include <algorithm>

#include <opencv2/core/types.hpp>

#include "detector/detection_result.h"
#include "detector/detector_config.h"

// From a margin right of the left marker to a margin left of the right one,
// and from the higher marker's top down; before clipping to the frame, so it
// may reach past the frame's borders. Empty when left >= right.
struct SearchRegion {
    int left = 0;
    int right = 0;
    int top = 0;
};

inline SearchRegion search_region(const BBox& L, const BBox& R) {
    const int margin_l = static_cast<int>(L.w * DetectorConfig::ROI_MARGIN_RATIO);
    const int margin_r = static_cast<int>(R.w * DetectorConfig::ROI_MARGIN_RATIO);
    return {L.x + L.w + margin_l, R.x - margin_r, std::min(L.y, R.y)};
}

// The region's first SURFACE_BAND_MAX_ROWS rows, clipped to a frame of
// `frame` size; it may be empty. Markers may reach past the frame's borders:
// the search area, and the region reported, are the part inside the frame.
inline cv::Rect surface_band(const SearchRegion& region, cv::Size frame) {
    const int left = std::clamp(region.left, 0, frame.width);
    const int right = std::clamp(region.right, 0, frame.width);
    const int top = std::clamp(region.top, 0, frame.height);
    const int bottom =
        std::clamp(region.top + DetectorConfig::SURFACE_BAND_MAX_ROWS, top, frame.height);
    return {left, top, right - left, bottom - top};
}
