// The plane the two codes stand in, as the camera sees it: a homography from
// millimetres on the cards to frame pixels.
//
// Both codes are printed QR_SIZE_MM high and stand upright on the block, so
// their rows run parallel to its top face and each finder pattern's centre is
// a known point of its card. Where the right card stands relative to the left
// one is not known; it is fitted together with the homography. Measured
// through this plane, a needle standing in it keeps its millimetres and its
// angle against the top face whatever the camera's yaw, pitch or roll, and
// the two codes' different sizes in a turned picture are part of the model
// rather than a misreading.
//
// Plane coordinates: millimetres, x to the right along the codes' rows, y
// downward, the left code's top left module corner at the origin.
#pragma once

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "detector/lens_calibration.h"
#include "detector/marker_scale.h"

struct MarkerPlane {
    cv::Matx33d to_image = cv::Matx33d::eye();  // plane millimetres to frame pixels
    cv::Matx33d to_plane = cv::Matx33d::eye();  // frame pixels to plane millimetres
    cv::Point2d right_origin_mm;                // the right code's top left corner
    double px_per_mm = 0.0;                     // the codes' mean scale
    // Root mean square distance between the finders seen and where the
    // plane puts them, in modules of the codes; a misread finder shows here.
    double residual_modules = 0.0;

    cv::Point2d image_of(cv::Point2d mm) const;
    cv::Point2d plane_of(cv::Point2d px) const;
};

// Where a code's finder centres lie on its card, in millimetres from its top
// left module corner, in the order of `code.finders`.
std::vector<cv::Point2d> finder_points_mm(const CodeScale& code);

// A homography from the plane to the frame through points of both cards,
// each given on its own card (millimetres from its top left module corner)
// and in the frame; the right card's place in the plane is fitted with it.
// At least three points of the left card and two of the right one.
struct TwoCardFit {
    cv::Matx33d to_image;
    cv::Point2d right_origin;
};
std::optional<TwoCardFit> fit_two_cards(const std::vector<cv::Point2d>& left_mm,
                                        const std::vector<cv::Point2d>& left_px,
                                        const std::vector<cv::Point2d>& right_mm,
                                        const std::vector<cv::Point2d>& right_px);

// The plane through both codes' finders. No value when the points do not
// admit a homography.
std::optional<MarkerPlane> fit_marker_plane(const CodeScale& left, const CodeScale& right);

// The plane one code gives alone (an affine view of its card), with the right
// card placed where `right_box_px`'s top left corner falls; good enough to
// look for the needle, not to trust the millimetres.
MarkerPlane single_code_plane(const CodeScale& code, bool is_left, cv::Point2d other_corner_px);

// How far, in modules, a code's finders lie from where `plane` expects them
// (the left code at the origin, the right one at the plane's right origin).
double code_residual_modules(const MarkerPlane& plane, const CodeScale& code, bool is_left);

// The code as an ideal pinhole camera with the lens's camera matrix would
// see it: its finders undistorted, its scale taken from their new spacing.
CodeScale through_lens(const CodeScale& code, const LensModel& lens);
