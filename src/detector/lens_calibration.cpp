/*
 * Turns views of a chessboard into a lens calibration, stores it as YAML, and applies it to points
 * and image regions. Corners from find_chessboard go to calibrate_lens, whose outcome carries
 * either a calibration or an error text. A new fit and a loaded file pass the same plausibility
 * test before the caller gets them. LensModel then takes single points through the lens in either
 * direction, while warp resamples a whole region with remap tables it keeps between calls.
 */
#include "detector/lens_calibration.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "detector/homography.h"

namespace {

// The format's name in every file, so that another program's YAML (or an
// older layout of ours) is told apart from a calibration.
const char* const FORMAT_KEY = "format";
// The loader compares the whole string, so changing it makes every file saved under the old name
// unreadable.
const char* const FORMAT_NAME = "orvelin-lens-calibration-1";

// The undistortion's fixed-point iteration converges slowly in a barrel
// lens's corners; OpenCV's default of 5 steps leaves a pixel there.
const cv::TermCriteria UNDISTORT_CRITERIA(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100,
                                          1e-6);

// A remap table is rebuilt when the region's view moves by more than this
// anywhere, in pixels: the plane refitted to a still camera's codes wanders
// by a few hundredths of a pixel from frame to frame.
constexpr double VIEW_STILL_PX = 0.05;

// Beyond these a fit or a file describes no webcam's lens.
constexpr double MOST_DISTORTION_COEFFICIENT = 10.0;

// The quiet flag makes checkRange return false instead of throwing. NaN, infinities and magnitudes
// beyond 1e12 all fail.
bool finite_all(const cv::Mat& m) { return cv::checkRange(m, true, nullptr, -1e12, 1e12); }

// Why the numbers make no lens, or nothing when they do.
std::optional<std::string> implausible(const LensCalibration& c) {
    if (c.image_size.width <= 0 || c.image_size.height <= 0) return "no image size";
    const cv::Matx33d& k = c.camera_matrix;
    if (!finite_all(cv::Mat(k)) || !finite_all(cv::Mat(c.distortion))) {
        return "numbers that are not finite";
    }
    // LensModel::distort divides by the two focal lengths and reads only them and the principal
    // point, so they must be positive, and a matrix with skew or another bottom row would give
    // wrong pixels there.
    if (!(k(0, 0) > 0 && k(1, 1) > 0) || k(0, 1) != 0 || k(1, 0) != 0 || k(2, 0) != 0 ||
        k(2, 1) != 0 || k(2, 2) != 1) {
        return "a camera matrix that is no camera's";
    }
    // The image's borders count as inside: for a width of 640, both 0 and 640 pass.
    if (k(0, 2) < 0 || k(0, 2) > c.image_size.width || k(1, 2) < 0 ||
        k(1, 2) > c.image_size.height) {
        return "a principal point outside the image";
    }
    for (int i = 0; i < 5; ++i) {
        if (std::abs(c.distortion[i]) > MOST_DISTORTION_COEFFICIENT) {
            return "distortion coefficients out of any lens's range";
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<cv::Point2f>> find_chessboard(const cv::Mat& image,
                                                        const ChessboardSpec& board) {
    if (image.empty()) return std::nullopt;
    cv::Mat gray;
    if (image.channels() == 3) {
        cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
    } else {
        // Shares the caller's pixels without copying; the search only reads them.
        gray = image;
    }
    std::vector<cv::Point2f> corners;
    // The corners come back row by row, inner_corners.width to a row, which is the order
    // calibrate_lens builds its board points in.
    if (!cv::findChessboardCornersSB(gray, board.inner_corners, corners,
                                     cv::CALIB_CB_NORMALIZE_IMAGE)) {
        return std::nullopt;
    }
    return corners;
}

CalibrationOutcome calibrate_lens(const std::vector<std::vector<cv::Point2f>>& views,
                                  cv::Size image_size, const ChessboardSpec& board) {
    CalibrationOutcome out;
    const int count = static_cast<int>(views.size());
    if (count < LEAST_CALIBRATION_VIEWS) {
        out.error = "the board was found in " + std::to_string(count) + " views; at least " +
                    std::to_string(LEAST_CALIBRATION_VIEWS) + " are needed";
        return out;
    }
    // The board lies in its own plane z = 0, with the first corner as origin. Index order must
    // match the detected corners: with 9 corners to a row and 25 mm squares, index 10 is row 1,
    // column 1, at (25, 25, 0).
    std::vector<cv::Point3f> board_points;
    for (int r = 0; r < board.inner_corners.height; ++r) {
        for (int c = 0; c < board.inner_corners.width; ++c) {
            board_points.emplace_back(static_cast<float>(c * board.square_mm),
                                      static_cast<float>(r * board.square_mm), 0.0f);
        }
    }
    // Corners and board points are paired by index, so a view with a corner missing or to spare
    // cannot be used, and one such view refuses the whole set.
    for (const std::vector<cv::Point2f>& v : views) {
        if (v.size() != board_points.size()) {
            out.error = "a view has " + std::to_string(v.size()) + " corners, the board " +
                        std::to_string(board_points.size());
            return out;
        }
    }
    const std::vector<std::vector<cv::Point3f>> objects(views.size(), board_points);
    cv::Mat k, d;
    std::vector<cv::Mat> rvecs, tvecs;
    // With fewer views than VIEWS_FOR_K3 the third radial coefficient stays at zero, as too few
    // views leave it poorly determined.
    const int flags = count >= VIEWS_FOR_K3 ? 0 : cv::CALIB_FIX_K3;
    double rms = 0;
    try {
        rms = cv::calibrateCamera(objects, views, image_size, k, d, rvecs, tvecs, flags);
    } catch (const cv::Exception& e) {
        out.error = std::string("the calibration failed: ") + e.what();
        return out;
    }
    LensCalibration c;
    c.image_size = image_size;
    c.camera_matrix = cv::Matx33d(k);
    for (int i = 0; i < 5 && i < static_cast<int>(d.total()); ++i)
        c.distortion[i] = d.at<double>(i);
    c.rms_px = rms;
    c.views = count;
    // Written as a negated comparison so that a NaN error is refused too.
    if (!(rms <= MOST_CALIBRATION_RMS_PX)) {
        out.error = "the reprojection error is " + cv::format("%.2f", rms) + " px, above " +
                    cv::format("%.1f", MOST_CALIBRATION_RMS_PX) +
                    " px: the board was misread or moved during a view";
        return out;
    }
    if (const std::optional<std::string> why = implausible(c)) {
        out.error = "the calibration gave " + *why;
        return out;
    }
    // Reached only when every check has passed; the earlier returns fill in the error alone.
    out.calibration = c;
    return out;
}

// Camera 0 at 1280 by 720 gives "camera-0-1280x720.yml", so each camera and image size has a file
// of its own.
std::string lens_calibration_file_name(int camera_index, cv::Size image_size) {
    return "camera-" + std::to_string(camera_index) + "-" + std::to_string(image_size.width) + "x" +
           std::to_string(image_size.height) + ".yml";
}

// Writes to a ".part" file beside the target and renames it at the end, so a failure while writing
// leaves an earlier calibration at `path` untouched. Being in the same folder keeps the rename
// within one file system. `error` may be null.
bool save_lens_calibration(const std::string& path, const LensCalibration& calibration,
                           std::string* error) {
    const std::string partial = path + ".part";
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    // An empty parent means a bare file name, which goes to the current directory and needs no
    // check.
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
        // Asking OpenCV to write there would also log its own error line.
        if (error) *error = "cannot write " + path + ": no folder " + folder.string();
        return false;
    }
    try {
        cv::FileStorage fs(partial, cv::FileStorage::WRITE | cv::FileStorage::FORMAT_YAML);
        if (!fs.isOpened()) {
            if (error) *error = "cannot write " + partial;
            return false;
        }
        fs << FORMAT_KEY << FORMAT_NAME;
        fs << "image_width" << calibration.image_size.width;
        fs << "image_height" << calibration.image_size.height;
        fs << "camera_matrix" << cv::Mat(calibration.camera_matrix);
        fs << "distortion_coefficients" << cv::Mat(calibration.distortion).reshape(1, 1);
        fs << "rms_px" << calibration.rms_px;
        fs << "views" << calibration.views;
        // Closes the file before the rename below; until then part of the text may still be in
        // OpenCV's buffer.
        fs.release();
    } catch (const cv::Exception& e) {
        if (error) *error = "cannot write " + partial + ": " + e.what();
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        return false;
    }
    std::filesystem::rename(partial, path, ec);
    if (ec) {
        if (error) *error = "cannot write " + path + ": " + ec.message();
        std::filesystem::remove(partial, ec);
        return false;
    }
    return true;
}

std::optional<LensCalibration> load_lens_calibration(const std::string& path, std::string* error) {
    auto refuse = [&](const std::string& why) -> std::optional<LensCalibration> {
        if (error) *error = path + ": " + why;
        return std::nullopt;
    };
    LensCalibration c;
    try {
        cv::FileStorage fs(path, cv::FileStorage::READ | cv::FileStorage::FORMAT_YAML);
        if (!fs.isOpened()) return refuse("cannot be read");
        if (fs[FORMAT_KEY].string() != FORMAT_NAME) return refuse("not a lens calibration");
        cv::Mat k, d;
        fs["camera_matrix"] >> k;
        fs["distortion_coefficients"] >> d;
        // at<double> below reads the memory as doubles without converting, so the depth and the
        // count of five must be settled first.
        if (k.rows != 3 || k.cols != 3 || k.depth() != CV_64F || d.total() != 5 ||
            d.depth() != CV_64F) {
            return refuse("the camera matrix or the distortion is missing or misshapen");
        }
        fs["image_width"] >> c.image_size.width;
        fs["image_height"] >> c.image_size.height;
        fs["rms_px"] >> c.rms_px;
        fs["views"] >> c.views;
        c.camera_matrix = cv::Matx33d(k);
        // The reshape to one row accepts the five coefficients stored either as a row or as a
        // column.
        for (int i = 0; i < 5; ++i) c.distortion[i] = d.reshape(1, 1).at<double>(i);
    } catch (const cv::Exception& e) {
        return refuse(std::string("not readable YAML: ") + e.what());
    }
    // A missing image width or height reads as 0 and is refused here as "no image size".
    if (const std::optional<std::string> why = implausible(c)) return refuse("holds " + *why);
    return c;
}

// Only an exact size matches, and the first match wins. The pointer leads into the caller's vector
// and is valid only while that vector stays alive and unchanged.
const LensCalibration* calibration_for(const std::vector<LensCalibration>& calibrations,
                                       cv::Size size) {
    for (const LensCalibration& c : calibrations) {
        if (c.image_size == size) return &c;
    }
    return nullptr;
}

LensModel::LensModel(LensCalibration calibration) : calibration_(std::move(calibration)) {}

cv::Point2d LensModel::undistort(cv::Point2d frame_px) const {
    const std::vector<cv::Point2d> in{frame_px};
    std::vector<cv::Point2d> out;
    // Passing the camera matrix again as the new projection brings the result back to pixels;
    // without it the points would come out as normalized ray coordinates.
    cv::undistortPoints(in, out, cv::Mat(calibration_.camera_matrix),
                        cv::Mat(calibration_.distortion), cv::noArray(),
                        cv::Mat(calibration_.camera_matrix), UNDISTORT_CRITERIA);
    return out[0];
}

// The reverse of undistort, needing no iteration: the pixel becomes a ray at depth 1, and
// projecting it with no rotation or translation applies just the lens and the camera matrix. With
// a focal length of 1000 and a centre at 640, x = 740 gives a ray of 0.1.
cv::Point2d LensModel::distort(cv::Point2d undistorted_px) const {
    const cv::Matx33d& k = calibration_.camera_matrix;
    const std::vector<cv::Point3d> ray{cv::Point3d((undistorted_px.x - k(0, 2)) / k(0, 0),
                                                   (undistorted_px.y - k(1, 2)) / k(1, 1), 1.0)};
    std::vector<cv::Point2d> out;
    cv::projectPoints(ray, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), cv::Mat(k),
                      cv::Mat(calibration_.distortion), out);
    return out[0];
}

// `view` takes an output pixel to an undistorted frame pixel, and the tables add the lens. Calls
// on one object must not overlap, since they share the tables.
void LensModel::warp(const cv::Mat& frame, const cv::Matx33d& view, cv::Size size, cv::Mat& out) {
    bool still = !map_xy_.empty() && size == cached_size_;
    if (still) {
        const double w = size.width - 1, h = size.height - 1;
        for (cv::Point2d corner :
             {cv::Point2d(0, 0), cv::Point2d(w, 0), cv::Point2d(w, h), cv::Point2d(0, h)}) {
            // The comparison is with the view the tables were built for, not the last call's, so
            // slow drift cannot pile up unseen: moving 0.02 px a call in one direction gives 0.02,
            // 0.04, then 0.06, and the third call rebuilds.
            if (cv::norm(apply_homography(view, corner) - apply_homography(cached_view_, corner)) >
                VIEW_STILL_PX) {
                still = false;
                break;
            }
        }
    }
    if (!still) {
        // OpenCV's undistortion tables send each output pixel through the
        // inverse of (new camera matrix x R) to a ray, then through the lens;
        // with the identity as the new camera matrix and R = view^-1 K, the
        // ray is K^-1 view (u, v, 1): the undistorted pixel `view` gives.
        const cv::Matx33d k = calibration_.camera_matrix;
        const cv::Matx33d r = view.inv() * k;
        // CV_16SC2 splits each position in two: whole pixels in map_xy_, the interpolation
        // fraction in map_fraction_. The remap needs both from the same build.
        cv::initUndistortRectifyMap(cv::Mat(k), cv::Mat(calibration_.distortion), cv::Mat(r),
                                    cv::Mat::eye(3, 3, CV_64F), size, CV_16SC2, map_xy_,
                                    map_fraction_);
        cached_view_ = view;
        cached_size_ = size;
        ++tables_built_;
    }
    // Output pixels that fall outside the frame take the nearest edge pixel's value, so the region
    // gets no black border.
    cv::remap(frame, out, map_xy_, map_fraction_, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
}
