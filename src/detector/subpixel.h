// Small measuring primitives of the precise estimator: where a sampled
// profile crosses a level, a profile's robust level, and image values between
// pixel centres. Positions are in pixel-centre coordinates: sample i of a
// profile, or pixel (x, y) of an image, sits at exactly i or (x, y).
#pragma once

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

namespace subpixel {

// Walking from index `from` in steps of `step` (+1 or -1), the fractional
// index at which the profile first falls from at least `level` to below it,
// by linear interpolation between the two samples. The edge of a blurred step
// lies where the profile passes halfway between the levels on either side,
// whatever the blur, as long as the blur is symmetric. No value when the
// profile does not fall below the level on the way, or `from` lies outside.
std::optional<double> falling_crossing(const std::vector<double>& profile, double level, int from,
                                       int step);

// As `falling_crossing`, but the profile must stay below the level for
// `hold` further samples: a single dip of noise inside a bright stretch is
// not its end.
std::optional<double> lasting_falling_crossing(const std::vector<double>& profile, double level,
                                               int from, int step, int hold);

// Median of the values (of an even count, the mean of the two middle ones);
// 0 for none.
double median(std::vector<double> values);

// Centred moving average over 2 * radius + 1 samples; near the ends it
// averages the samples that exist, so a step keeps its halfway point.
std::vector<double> box_smooth(const std::vector<double>& profile, int radius);

// Bilinear value of a one-channel 32-bit float image at a point between pixel
// centres; no value outside the area spanned by the pixel centres.
std::optional<double> bilinear(const cv::Mat& image32f, cv::Point2d p);

}  // namespace subpixel
