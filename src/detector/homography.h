// Where a homography takes a point: the one projective step the plane model,
// the lens's estimate and its calibration all share.
#pragma once

#include <opencv2/core.hpp>

inline cv::Point2d apply_homography(const cv::Matx33d& h, cv::Point2d p) {
    const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1.0);
    return {q[0] / q[2], q[1] / q[2]};
}
