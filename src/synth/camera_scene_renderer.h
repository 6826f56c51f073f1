// Renders the practice block as a real camera sees it: every pixel traces the
// rays that the lens bends onto it (supersampled) into a world in
// millimetres holding the block's top and front faces, the two codes on
// their cards, the needle as a pair of cylinders and, optionally, the thumb
// and index finger holding it; then the sensor blurs, smears, drifts in
// exposure, adds noise and compresses the frame as a webcam's MJPEG stream
// does. What does not move is traced once in the constructor. The same
// parameters and frame index always give the same image.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "synth/camera_scene_params.h"
#include "synth/pinhole_camera.h"

// What a frame shows. The image points are where the camera draws the world
// points (lens distortion included), pixel centres at integer coordinates.
struct CameraSceneTruth {
    int frame_index = 0;
    double shaft_length_mm = 0.0;
    NeedlePose needle;
    double exposed_shaft_mm = 0.0;

    // In the world: the insertion point is the origin; the tip lies below it.
    cv::Vec3d insert_mm;
    cv::Vec3d junction_mm;
    cv::Vec3d top_mm;

    // In the frame.
    cv::Point2d insert;
    cv::Point2d junction;
    cv::Point2d top;
    int surface_y = 0;       // the insertion point's row
    double px_per_mm = 0.0;  // the needle's plane at the insertion point, lens aside
    // Each code's module corners (top left, top right, bottom right, bottom
    // left as printed) and the whole pixels enclosing them.
    std::array<std::array<cv::Point2d, 4>, 2> code_corners;
    cv::Rect marker_l;
    cv::Rect marker_r;
    double exposure_gain = 1.0;
    // Where the fingers hold the handle, on its axis, when there is a hand.
    std::optional<cv::Vec3d> grip_mm;
    std::optional<cv::Point2d> grip;
};

class CameraSceneRenderer {
  public:
    // The parameters must pass `validate_camera_scene_params`; otherwise
    // throws std::invalid_argument with its message.
    explicit CameraSceneRenderer(CameraSceneParams params);

    const CameraSceneParams& params() const { return params_; }
    const PinholeCamera& camera() const { return camera_; }

    cv::Mat render(int frame_index, CameraSceneTruth* truth = nullptr) const;
    cv::Mat render(int frame_index, const NeedlePose& pose,
                   CameraSceneTruth* truth = nullptr) const;
    CameraSceneTruth truth(int frame_index, const NeedlePose& pose) const;

    // Each code's module corners in the world, in the order of
    // `CameraSceneTruth::code_corners`.
    std::array<std::array<cv::Vec3d, 4>, 2> code_corners_mm() const;

  private:
    struct Card {
        cv::Mat modules;  // one byte per module, 0 dark
        double module_mm = 0.0;
        double left = 0.0, top = 0.0;  // the modules' top-left corner
        cv::Rect2d extent;             // the white card: x, y of its lower left, size
        double z = 0.0;
    };
    struct Segment {
        cv::Vec3d from, to;
        double radius = 0.0;
    };
    struct Dynamic {
        std::vector<Segment> needle;  // shaft, handle
        std::vector<Segment> fingers;
    };
    struct Layers {
        cv::Mat base;        // CV_32FC3
        cv::Mat hand;        // CV_32FC3, premultiplied by its cover
        cv::Mat hand_cover;  // CV_32FC1
    };

    Dynamic _dynamic(const NeedlePose& pose) const;
    cv::Rect _dynamic_region(const Dynamic& dynamic) const;
    void _trace_region(const cv::Rect& region, const Dynamic* dynamic, Layers& layers) const;
    // The colour the ray meets among what does not move, how far, and what
    // it met (a number per surface, and per ink or paper on a card).
    cv::Vec3d _trace_static(const cv::Vec3d& dir, double& distance, int& what) const;
    void _trace_static_layer();
    cv::Vec3d _ray(int x, int y, double dx, double dy) const;
    void _finish(cv::Mat& picture, int frame_index) const;
    // How far the shaky stand moves frame `frame_index`'s picture.
    cv::Point _shake(int frame_index) const;

    CameraSceneParams params_;
    PinholeCamera camera_;
    // The same camera seeing a margin of the shake's reach round the frame,
    // which everything is traced in, so that each frame is a crop of it.
    PinholeCamera canvas_;
    int margin_ = 0;
    cv::Vec3d eye_;
    std::array<Card, 2> cards_;
    cv::Mat normalised_;  // CV_64FC2: each pixel centre's undistorted normalised coordinates
    cv::Mat gain_;        // CV_32FC1: lighting gradient and vignetting
    cv::Mat static_layer_;
    cv::Mat motion_kernel_;
};
