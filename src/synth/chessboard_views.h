// Views of a printed chessboard through a camera's lens, for testing camera
// calibration: the board stands at a different distance, tilt and place in
// every view, so that together the views cover the frame's corners, where
// the lens bends most. The true corners come with each view.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "synth/pinhole_camera.h"

struct ChessboardParams {
    cv::Size inner_corners{9, 6};  // corners where four squares meet, across and down
    double square_mm = 20.0;
    double noise_sigma = 2.0;
    double blur_sigma = 0.8;
    std::uint64_t seed = 1;
};

struct ChessboardView {
    cv::Mat image;   // CV_8UC3
    cv::Vec3d rvec;  // board to camera, as cv::solvePnP gives it
    cv::Vec3d tvec;
    // The inner corners in the frame, row by row from the board's origin.
    std::vector<cv::Point2d> corners;
};

// The inner corners on the board in millimetres (z = 0), in the order of
// `ChessboardView::corners`.
std::vector<cv::Point3f> chessboard_object_points(const ChessboardParams& board);

// View number `index` of the board through `camera` (its intrinsics and
// distortion; its pose is ignored).
ChessboardView render_chessboard_view(const PinholeCamera& camera, const ChessboardParams& board,
                                      int index);
