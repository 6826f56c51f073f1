// Carries a needle's axis across the fingers that hold it.
//
// Fingers over the handle's lower half may leave only a few millimetres of
// handle in sight above them, too short to give the needle's direction: half
// a pixel of wobble over a stub 4 mm long turns the axis by several degrees,
// and carried down 30 mm to the surface that is millimetres of depth. Below
// the fingers the shaft usually shows again, faint (0.3 mm wide, and a motion
// blur of a few pixels spreads its light over a few times its width) but
// long. The needle is straight, and its image through the markers' plane is
// straight too, so the line from the stub through the fingers to the shaft
// beyond them is the needle's axis, with the whole distance between the two
// pieces as its lever.
//
// The shaft is looked for along every line through the stub that crosses the
// fingers, summing the foreground over the part of the line seen beyond them:
// a faint line adds up along its length while noise does not. A line counts
// only when its sum stands out both of the pixels' own noise and of the sums
// along the other lines through the same stub (the frame's own null: JPEG
// blocks and smeared noise are correlated along a line, and that shows in the
// other lines as much as in the true one).
#pragma once

#include <optional>

#include <opencv2/core.hpp>

struct FingerBridge {
    cv::Point2d centre;       // on the axis, between the two pieces
    cv::Point2d down;         // unit, toward the surface (dy > 0)
    double support_px = 0.0;  // between the stub's centre and the shaft piece's
    double across_px = 0.0;   // the stub's brightness spread across the axis (deviation)
    double shaft_px = 0.0;    // length of the shaft seen beyond the fingers
    double t = 0.0;           // how far the shaft's sum stands out of the lines' null
};

// Below the surface, a camera looking down sees the block's top face as a
// band, and the shaft crosses it as a line, darker or brighter than the face:
// the line's contrast along the rows there (`contrast`, with its noise)
// continues `f` downward.
struct FaceBand {
    cv::Mat contrast;  // CV_32FC1, f's width; its first row lies just below f's last
    cv::Mat covered;   // CV_8UC1 of its size: fingers resting on the face
    double sigma = 0.0;
};

// `f`: the foreground (brightness over the background, CV_32FC1) above the
// surface; `covered`: CV_8UC1 of f's size, non-zero where a sample does not
// count (the fingers, a card's paper); `stub`: CV_8UC1, non-zero on the
// piece of handle the bridge starts from; `sigma`: f's noise; `least_px`:
// the least length of shaft that must show beyond the fingers.
std::optional<FingerBridge> bridge_fingers(const cv::Mat& f, const cv::Mat& covered,
                                           const cv::Mat& stub, double sigma, double least_px,
                                           const FaceBand& band = {});
