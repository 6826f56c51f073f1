// The measurement engine's front: turns one camera frame into one
// DetectionResult and a series of results into an EvaluationSummary.
// Finds the two markers, the silicone surface between them, the needle line,
// its top, the handle/shaft junction and the insertion point, and derives the
// insertion depth and angle, smoothed over the frames in which a needle was
// measured.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include "detector/detection_result.h"
#include "detector/detector_config.h"
#include "detector/estimator.h"
#include "detector/finder_screen.h"
#include "detector/precise_estimator.h"
#include "detector/qr_pair_tracker.h"
#include "detector/search_backoff.h"
#include "detector/side_worker.h"
#include "detector/stabilizer.h"

// The left and right marker boxes one frame shows, before tracking; either
// may be missing.
using MarkerSighting = std::pair<std::optional<BBox>, std::optional<BBox>>;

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
                            QRPairTracker::Clock clock = QRPairTracker::monotonic_seconds,
                            Estimator estimator = Estimator::standard);
    ~NeedleDetector();
    NeedleDetector(NeedleDetector&&) noexcept;
    NeedleDetector& operator=(NeedleDetector&&) noexcept;

    // Reads the frame only; any 8-bit three-channel frame of any size gives a
    // result.
    DetectionResult process_frame(const cv::Mat& frame);

    // The frame step in two parts, for callers that overlap frames: the QR
    // step reads the frame alone and no engine state, so it may run on
    // another thread while this detector measures an earlier frame; the rest
    // then takes its sighting (and, with the precise estimator, looks for
    // small codes when the sighting holds no pair). Together they give what
    // process_frame gives.
    MarkerSighting detect_markers(const cv::Mat& frame) const;
    DetectionResult process_frame(const cv::Mat& frame, const MarkerSighting& markers);

    static std::optional<EvaluationSummary> get_evaluation_result(
        const std::vector<DetectionResult>& measurements);

    void reset();
    void set_shaft_length(double length_mm);

    // The camera's lens calibrations, one per frame size, for the precise
    // estimator to measure through; the standard estimator takes no notice.
    void set_lens_calibrations(std::vector<LensCalibration> calibrations);
    // Whether the precise estimator measured the last frame it measured (one
    // with both markers locked) through a calibration.
    bool lens_calibrated() const { return precise_ && precise_->lens_in_use(); }
    // Without a calibration, the precise estimator's radial coefficient as
    // the codes show it (lens_estimate.h); 0 when they show no lens.
    double estimated_lens_k() const { return precise_ ? precise_->estimated_lens_k() : 0.0; }
    // The precise estimator's pooled scale of the needle against the codes'
    // (needle_scale.h); no value before both of the handle's ends were seen.
    std::optional<double> needle_scale() const {
        return precise_ ? precise_->needle_scale() : std::nullopt;
    }

    // True when this OpenCV build finds QR codes but cannot decode them (probed
    // once). Its detect-and-decode calls then return exactly the corners of
    // the detection-only calls, at about twice their cost, so the engine makes
    // the cheaper calls; see docs/performance.md.
    static bool qr_decoder_missing();

    double shaft_length_mm() const { return shaft_length_mm_; }
    Estimator estimator() const { return estimator_; }
    double mm_per_pixel() const { return mm_per_pixel_; }

  private:
    friend class NeedleDetectorTestAccess;

    MarkerSighting detect_qr_pair(const cv::Mat& frame) const;
    // The QR step of this engine; reads the frame alone. The standard
    // estimator's is detect_qr_pair. The precise estimator's is the whole
    // frame's several-code search only: the pair it gives, or its one code
    // as `first`, or nothing.
    MarkerSighting _find_markers(const cv::Mat& frame) const;
    // The precise estimator's step after the QR step: when the sighting holds
    // no pair of two codes, the whole frame's one-code search and the search
    // for small codes in tiles, unless the back-off says to wait.
    MarkerSighting _complete_precise_sighting(const cv::Mat& frame, const MarkerSighting& seen);
    struct SmallCodeSearch {
        MarkerSighting markers;
        bool saw_code = false;  // some code's finder patterns were measured
    };
    // Reads the frame alone, and draws from a random generator of its own.
    SmallCodeSearch _search_small_codes(const cv::Mat& frame, const MarkerSighting& seen) const;
    // The other code of a pair of which `found` is one, searched for alone
    // where it must stand; no value when it is not found there. With a
    // screen, a side that shows no code's finders is not searched.
    std::optional<BBox> _search_other_code(const cv::Mat& gray, const BBox& found,
                                           const FinderScreen* screen = nullptr) const;
    // How a region is shown to OpenCV's search: as it is, or smoothed in two
    // ways against a webcam's noise (see _code_in).
    enum class CodeLook { as_is, smoothed };
    // One code that `accept` takes, searched for in `area` of the grey frame;
    // in frame pixels.
    std::optional<BBox> _code_in(const cv::Mat& gray, const cv::Rect& area,
                                 const std::function<bool(const BBox&)>& accept,
                                 CodeLook look) const;
    std::vector<BBox> _multi_code_boxes(const cv::Mat& gray) const;
    std::optional<BBox> _single_code_box(const cv::Mat& gray) const;
    std::vector<cv::Point2f> _multi_code_corners(const cv::Mat& gray) const;
    std::vector<cv::Point2f> _single_code_corners(const cv::Mat& gray) const;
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

    static cv::Point _handle_bottom_at(cv::Point top, double angle_deg, double mm_per_pixel);
    static JunctionResult _junction_at(const cv::Mat& edges, cv::Point estimated_bottom,
                                       double angle_deg, double mm_per_pixel);

    // The region a marker pair gives, before clipping to the frame, and the
    // scale at which it is measured: all the region's measurement takes from
    // the engine's state.
    struct RegionPlan {
        int left = 0;
        int right = 0;
        int top = 0;
        double mm_per_pixel = 0.0;
        bool operator==(const RegionPlan&) const = default;
    };
    // One frame's needle before smoothing, in the coordinates of the region
    // above the surface.
    struct NeedleSighting {
        cv::Point top;
        cv::Point handle_bottom;
        double insert_x = 0.0;
        std::optional<std::array<cv::Point, 4>> corners;
    };
    // What the frame shows in a planned region. It reads nothing else, which
    // lets it run on another thread beside the QR step.
    struct RegionFindings {
        bool roi_valid = false;
        cv::Rect area;                   // the surface band, clipped to the frame
        std::optional<int> surface_row;  // in the band
        std::optional<NeedleSighting> needle;
    };
    static RegionFindings _inspect_region(const cv::Mat& frame, const RegionPlan& plan);
    // The frame step after the QR step; `inspect` measures the planned region.
    template <class Inspect>
    DetectionResult _measure_after_markers(const MarkerSighting& markers, Inspect&& inspect);
    // The marker step both estimators share: tracks the pair and fills the
    // marker keys. The tracked boxes, or no value while the pair is not ready.
    std::optional<std::pair<BBox, BBox>> _track_markers(const MarkerSighting& markers,
                                                        DetectionResult& result);
    DetectionResult _measure_precise(const cv::Mat& frame, const MarkerSighting& markers);
    DetectionResult _smooth_needle(DetectionResult result, const NeedleSighting& needle,
                                   cv::Point offset, int s);

    double shaft_length_mm_;
    Estimator estimator_;
    double mm_per_pixel_ = 0.0;
    // The decoding calls are not const, yet keep nothing from one frame to
    // the next.
    mutable cv::QRCodeDetector qr_;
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
    // Set when the engine is built with the precise estimator, which then
    // measures every frame after the marker step instead of the steps above.
    std::unique_ptr<PreciseEstimator> precise_;
    // The precise estimator's clock, for the back-off of its small-code search.
    QRPairTracker::Clock clock_;
    SearchBackoff small_code_backoff_;
    long small_code_searches_ = 0;
    // Regions the small-code search has handed to OpenCV's search, each look
    // counted; only the calling thread's frame step searches them.
    mutable long small_code_regions_ = 0;

    // The region of the last frame with locked markers; the next frame's
    // region is measured for it on the second core in advance.
    std::optional<RegionPlan> last_plan_;
    // Set only by tests and the soak driver, like the QR flag above.
    static inline bool force_one_core_ = false;
    bool use_second_core_ = !force_one_core_ && SideWorker::second_core_available();
    std::unique_ptr<SideWorker> side_;
    struct {
        long hits = 0;
        long misses = 0;
    } region_guesses_;
};
