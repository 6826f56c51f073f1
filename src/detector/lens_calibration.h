// A camera's lens, calibrated once from views of a printed chessboard, and
// what the engine does with it: it undistorts the points it measures and
// looks at its search region through the lens, instead of undistorting whole
// frames.
//
// A calibration belongs to one camera at one resolution: the same webcam
// delivering another frame size crops or scales its sensor differently. The
// engine gets the calibration as a value; where it is kept (the user's
// configuration folder) is for the programs to resolve.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

struct LensCalibration {
    cv::Size image_size;
    cv::Matx33d camera_matrix = cv::Matx33d::eye();
    cv::Vec<double, 5> distortion;  // k1 k2 p1 p2 k3, as OpenCV's calib3d takes them
    double rms_px = 0.0;            // reprojection error of the calibration
    int views = 0;                  // chessboard views it was fitted to
};

// The printed board: its inner corners (where four squares meet) across and
// down, and its squares' side. The side only scales the board's poses; the
// lens comes out the same with any value.
struct ChessboardSpec {
    cv::Size inner_corners{9, 6};
    double square_mm = 25.0;
};

// Fewer views than this leave the distortion poorly pinned down in the
// frame's corners; a reprojection error above the limit means the board was
// misread or moved during a view.
inline constexpr int LEAST_CALIBRATION_VIEWS = 8;
inline constexpr double MOST_CALIBRATION_RMS_PX = 1.0;
// With this many views or more, k3 is fitted too; below, it stays 0, where
// it would only fit the noise.
inline constexpr int VIEWS_FOR_K3 = 20;

// The board's inner corners in one picture, to a fraction of a pixel; no
// value when the whole board is not seen.
std::optional<std::vector<cv::Point2f>> find_chessboard(const cv::Mat& image,
                                                        const ChessboardSpec& board);

struct CalibrationOutcome {
    std::optional<LensCalibration> calibration;
    std::string error;  // why there is none
};

// Fits the lens to the corners of each view (as find_chessboard gives them),
// all seen at `image_size`. Refuses fewer than LEAST_CALIBRATION_VIEWS views
// or an error above MOST_CALIBRATION_RMS_PX.
CalibrationOutcome calibrate_lens(const std::vector<std::vector<cv::Point2f>>& views,
                                  cv::Size image_size, const ChessboardSpec& board);

// The file name a camera's calibration is kept under, for example
// "camera-0-1280x720.yml".
std::string lens_calibration_file_name(int camera_index, cv::Size image_size);

// YAML through cv::FileStorage. Saving writes a temporary file beside the
// target and renames it, so that a failed save leaves an older calibration
// whole. Loading refuses a file that is not one of ours or whose numbers make
// no lens; `error` then says why.
bool save_lens_calibration(const std::string& path, const LensCalibration& calibration,
                           std::string* error);
std::optional<LensCalibration> load_lens_calibration(const std::string& path, std::string* error);

// The calibration for frames of `size` among `calibrations`, if any.
const LensCalibration* calibration_for(const std::vector<LensCalibration>& calibrations,
                                       cv::Size size);

// The lens as the precise estimator measures through it: points moved
// between the frame as the camera delivers it (distorted) and the picture an
// ideal pinhole camera with the same camera matrix would take (undistorted),
// and a region of the frame seen through a homography from undistorted
// pixels. The region's remap tables are kept while the homography holds still.
class LensModel {
  public:
    explicit LensModel(LensCalibration calibration);

    const LensCalibration& calibration() const { return calibration_; }

    cv::Point2d undistort(cv::Point2d frame_px) const;
    cv::Point2d distort(cv::Point2d undistorted_px) const;

    // `out` (of `size`) shows the frame where `view` sends each of its pixels
    // (into undistorted pixels) and the lens then bends it, sampled
    // bilinearly and replicating the frame's border.
    void warp(const cv::Mat& frame, const cv::Matx33d& view, cv::Size size, cv::Mat& out);

    // How many times `warp` built its tables; the rest reused them.
    long tables_built() const { return tables_built_; }

  private:
    LensCalibration calibration_;
    cv::Matx33d cached_view_;
    cv::Size cached_size_;
    cv::Mat map_xy_, map_fraction_;
    long tables_built_ = 0;
};
