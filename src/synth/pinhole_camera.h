// A pinhole camera with radial lens distortion, as OpenCV's calib3d models
// one (camera matrix, k1 and k2, rotation and translation from world to
// camera), for rendering views through a real lens: it projects world points
// to pixels exactly as cv::projectPoints does and turns a pixel back into
// the ray of light that the lens bends onto it.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

struct PinholeCamera {
    cv::Size size;
    double focal_px = 1000.0;
    cv::Point2d principal;  // pixel centres at integer coordinates
    double k1 = 0.0;
    double k2 = 0.0;
    cv::Matx33d rotation = cv::Matx33d::eye();  // world to camera
    cv::Vec3d translation;                      // world to camera

    // A camera at `distance` mm from `target`, turned about it: yaw swings it
    // round the vertical (positive to the right of the block, seen from the
    // front), pitch raises it so that it looks down, roll turns the picture
    // clockwise. The world has x right, y up and z toward the unturned camera.
    static PinholeCamera looking_at(cv::Size size, double focal_px, const cv::Vec3d& target,
                                    double distance, double yaw_deg, double pitch_deg,
                                    double roll_deg);

    cv::Matx33d camera_matrix() const;
    cv::Mat distortion() const;  // k1 k2 p1 p2 k3, for OpenCV's functions
    cv::Vec3d position() const;  // the centre of projection in the world
    cv::Vec3d rotation_vector() const;

    // Camera coordinates of a world point (z along the optical axis).
    cv::Vec3d to_camera(const cv::Vec3d& world) const;
    // Where the lens puts a point given in camera coordinates (z > 0).
    cv::Point2d project_camera(const cv::Vec3d& p) const;
    cv::Point2d project(const cv::Vec3d& world) const;
    std::vector<cv::Point2d> project(const std::vector<cv::Vec3d>& world) const;

    // The radius, in undistorted normalised coordinates, where the radial
    // model stops growing outward (d r_d / d r = 0) and would fold back;
    // infinite when it never does. A real lens shows nothing beyond the
    // picture of that radius, the image circle: its barrel's dark edge.
    double fold_radius() const;
    // Whether light reaches `pixel` through the lens at all: inside the
    // image circle.
    bool sees(const cv::Point2d& pixel) const;

    // The undistorted normalised image coordinates whose light the lens
    // bends onto `pixel`: the direction of that ray in camera coordinates is
    // (x, y, 1). Beyond the image circle no ray does; the point on the fold
    // in the pixel's direction stands in, so that the grid stays finite.
    cv::Point2d undistort_normalised(const cv::Point2d& pixel) const;
    // `undistort_normalised` of every pixel centre, CV_64FC2.
    cv::Mat undistortion_grid() const;
    // The ray's direction in camera coordinates for a point `offset` (each
    // within half a pixel) from the centre of pixel `at`, from the grid:
    // within a pixel the lens is as good as linear.
    static cv::Vec3d ray_in_grid(const cv::Mat& grid, cv::Point at, cv::Point2d offset);
};
