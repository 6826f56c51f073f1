// The image scale one marker shows, measured to a fraction of a pixel.
//
// A QR code's box from the detector is whole pixels and grows with blur, so
// its height is a poor ruler. The centres of the code's three finder patterns
// are not: each is a square target whose darkness-weighted centre stays where
// it is under any symmetric blur, noise averages out over its many pixels, and
// two finder centres lie exactly N - 7 modules apart on a code N modules
// across (printed QR_SIZE_MM high). The code's version, and with it N, follows
// from how far apart the finders are against the box's size.
#pragma once

#include <array>
#include <optional>

#include <opencv2/core.hpp>

#include "detector/detection_result.h"

struct CodeScale {
    double px_per_mm = 0.0;
    int modules = 0;                     // N, modules across the code
    std::array<cv::Point2d, 3> finders;  // corner finder first, in frame pixels
    // Which corner of the box each finder sits in: 0 top left, 1 top right,
    // 2 bottom right, 3 bottom left. A code may be printed turned, so the
    // finders' places on the card follow from these, not from their order.
    std::array<int, 3> corners{};
};

// Measures the code whose box (from the tracker, a few pixels off at most) is
// given, on a grey frame. No value when the box leaves the frame or three
// finder patterns cannot be told apart from the fourth corner.
std::optional<CodeScale> measure_code_scale(const cv::Mat& gray, const BBox& box);
