// The measurement engine's front: turns one camera frame into one
// DetectionResult and a series of results into an EvaluationSummary.
// Finds the two markers, the silicone surface between them, the needle line,
// its top, the handle/shaft junction and the insertion point, and derives the
// insertion depth and angle, smoothed over the frames in which a needle was
// measured.
#pragma once

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include "detector/detection_result.h"
#include "detector/detector_config.h"
#include "detector/qr_pair_tracker.h"
#include "detector/stabilizer.h"

// A needle segment (x1, y1, x2, y2) in the order OpenCV reports its ends.
using NeedleLine = cv::Vec4i;

struct JunctionResult {
    std::optional<cv::Point> point;
    std::optional<std::array<cv::Point, 4>> corners;
};

// Direction (dx, dy) of an angle in degrees, turned so that it points down
// the image (dy >= 0).
cv::Point2d unit_vector(double angle_deg);

// Acute angle in degrees (0..90) between the line from the needle top T to the
// insertion point I and the image's horizontal, whichever way the needle leans.
double folded_angle(cv::Point T, cv::Point I);

// The shaft's tip inside the silicone: the line from T through I continued by
// the insertion depth. No value for a depth of 0 or when T equals I.
std::optional<cv::Point> extrapolate_tip(cv::Point T, cv::Point I, int insertion_mm,
                                         double mm_per_pixel);

class NeedleDetector {
  public:
    explicit NeedleDetector(double shaft_length_mm = 40.0,
                            QRPairTracker::Clock clock = QRPairTracker::monotonic_seconds);

    // Reads the frame only; any 8-bit three-channel frame of any size gives a
    // result.
    DetectionResult process_frame(const cv::Mat& frame);

    static std::optional<EvaluationSummary> get_evaluation_result(
        const std::vector<DetectionResult>& measurements);

    void reset();
    void set_shaft_length(double length_mm);

    // True when this OpenCV build finds QR codes but cannot decode them (probed
    // once). Its detect-and-decode calls then return exactly the corners of
    // the detection-only calls, at about twice their cost, so the engine makes
    // the cheaper calls; see docs/performance.md.
    static bool qr_decoder_missing();

    double shaft_length_mm() const { return shaft_length_mm_; }
    double mm_per_pixel() const { return mm_per_pixel_; }

  private:
    friend class NeedleDetectorTestAccess;

    std::pair<std::optional<BBox>, std::optional<BBox>> detect_qr_pair(const cv::Mat& frame);
    std::vector<cv::Point2f> _multi_code_corners(const cv::Mat& gray);
    std::vector<cv::Point2f> _single_code_corners(const cv::Mat& gray);
    static BBox _bbox_from_points(const cv::Point2f* pts);

    static cv::Mat mask_black_background_bgr(const cv::Mat& bgr);
    static std::optional<int> detect_surface(const cv::Mat& gray_roi);
    static cv::Mat preprocess_energy_hp(const cv::Mat& roi_bgr,
                                        double sigma = DetectorConfig::EDGE_SIGMA,
                                        int canny1 = DetectorConfig::EDGE_CANNY1,
                                        int canny2 = DetectorConfig::EDGE_CANNY2);
    static cv::Mat preprocess(const cv::Mat& gray);
    static std::optional<NeedleLine> find_needle_line(const cv::Mat& edges);
    static std::optional<NeedleLine> _pick_needle_line(const std::vector<cv::Vec4i>& segments);
    static cv::Point refine_top(const cv::Mat& edges, const NeedleLine& line, cv::Size roi_size);
    cv::Point calc_handle_bottom(cv::Point top, double angle_deg) const;
    JunctionResult detect_junction(const cv::Mat& edges, cv::Point estimated_bottom,
                                   double angle_deg) const;
    // Index of the junction in a width profile, or no value when the profile
    // is too short or shows no handle.
    static std::optional<int> _pick_junction(const std::vector<int>& widths);
    static std::array<cv::Point, 4> _calc_roi_corners(double cx, double cy, double dx, double dy,
                                                      double pdx, double pdy, int start, int end,
                                                      int width);

    DetectionResult _measure_needle(const cv::Mat& frame, DetectionResult result,
                                    const cv::Rect& region, int s);

    double shaft_length_mm_;
    double mm_per_pixel_ = 0.0;
    cv::QRCodeDetector qr_;
    // Set only by tests and the soak driver, to measure the literal calls
    // against the cheaper ones; it takes effect for detectors built afterwards.
    static inline bool force_literal_qr_calls_ = false;

    bool detect_only_qr_ = !force_literal_qr_calls_ && qr_decoder_missing();
    QRPairTracker qr_tracker_;
    Stabilizer<cv::Point> stab_top_;
    Stabilizer<cv::Point> stab_bottom_;
    Stabilizer<cv::Point> stab_insert_;
    Stabilizer<double> stab_in_;
    Stabilizer<double> stab_out_;
    Stabilizer<double> stab_angle_;
};
