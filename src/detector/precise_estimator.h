// The precise estimator: measures the needle from what is known for certain.
//
// The geometry comes from the two markers' finder patterns: the plane they
// stand in (see marker_plane.h), through which the search region is viewed
// square on, so that the camera's yaw and roll and the codes' different
// sizes in a turned picture leave the millimetres and the angle alone.
// The needle's whole length is known (its shaft plus a HANDLE_LEN_MM handle),
// so the depth is that length minus the part seen between the handle's upper
// end and the point where the needle's axis crosses the silicone surface;
// no handle/shaft junction has to be found. The needle is found as the
// largest elongated bright object above the surface, whichever way it stands,
// its axis fitted through all its pixels; the handle's end and the surface
// are placed where a profile across them passes halfway between its two
// levels, which a symmetric blur leaves in place.
#pragma once

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "detector/detection_result.h"
#include "detector/entry_pool.h"
#include "detector/lens_calibration.h"
#include "detector/lens_estimate.h"
#include "detector/marker_plane.h"
#include "detector/needle_scale.h"
#include "detector/qr_pair_tracker.h"
#include "detector/readout_smoother.h"

// Which end of the handle the needle's length was measured from: its top, or
// (with fingers over the top) its lower end and the handle's known length.
enum class NeedleEnd { none, top, junction };

struct PreciseNeedle {
    cv::Point2d top;        // upper end of the handle, frame pixels
    cv::Point2d bottom;     // the handle's lower end, HANDLE_LEN_MM below the top
    cv::Point2d insert;     // where the axis crosses the surface
    cv::Point2d down;       // unit vector along the axis toward the surface, in the frame
    double visible_px = 0;  // from the top to the insertion point, at PreciseFindings::px_per_mm
    double depth_mm = 0;    // 0 to the shaft length
    double angle_deg = 0;   // against the codes' rows (the block's top face), 0 to 90
    NeedleEnd measured_from = NeedleEnd::none;
    bool reliable = false;
    // The part of visible_px found in the picture: all of it from the top;
    // from the lower end, all but the handle's known length.
    double measured_px = 0;
    // Both of the handle's ends seen clearly: its length (pixels of the
    // square-on view) and over HANDLE_LEN_MM through the codes' plane, the
    // needle's scale against the codes' (see needle_scale.h).
    double handle_px = 0;
    std::optional<HandleSighting> handle;
};

// What one frame shows between a tracked marker pair.
struct PreciseFindings {
    bool roi_valid = false;
    cv::Rect area;                     // the surface band's footprint, clipped to the frame
    std::optional<double> surface_y;   // the surface boundary mid-region, a fractional frame row
    std::optional<double> px_per_mm;   // the scale of the square-on view measured in
    std::optional<MarkerPlane> plane;  // the geometry this frame measured with
    bool geometry_ok = false;          // the plane fits this frame's finders
    bool fitted = false;               // ... and was fitted to both codes of this frame
    std::optional<PreciseNeedle> needle;
    // The shaft's line across the top face where the entry was looked for as
    // its step into translucent silicone, for the frames after this one.
    std::optional<EntryEvidence> entry_line;
};

// Measures one 8-bit BGR frame between the tracked boxes L and R. The plane
// is this frame's when both markers can be measured, else `known` as far as
// the visible marker agrees with it. With `lens`, the plane and the needle
// are measured in undistorted pixels (see lens_calibration.h); the points
// returned stay frame pixels. Where the frame alone cannot place the
// shaft's step into translucent silicone, `still_entry`'s lines of earlier
// frames of the same still needle, with this frame's, may (see
// entry_pool.h). Reads nothing else and keeps nothing but the lens's remap
// tables.
PreciseFindings measure_precise(const cv::Mat& frame, const BBox& L, const BBox& R,
                                double shaft_length_mm, const std::optional<MarkerPlane>& known,
                                LensModel* lens = nullptr,
                                const EntryStepPool* still_entry = nullptr);

class PreciseEstimator {
  public:
    explicit PreciseEstimator(QRPairTracker::Clock clock) : clock_(std::move(clock)) {}

    // Completes a result whose marker keys are set, as far as the frame
    // allows; returns the scale in millimetres per pixel it measured with, or
    // 0 when it has none yet.
    double measure(const cv::Mat& frame, const BBox& L, const BBox& R, double shaft_length_mm,
                   DetectionResult& result);
    void reset();

    // The camera's calibrations, one per frame size; a frame of a size with
    // none is measured as the camera delivers it.
    void set_lens_calibrations(std::vector<LensCalibration> calibrations);
    // Whether the last frame measured was measured through a calibration.
    bool lens_in_use() const { return lens_in_use_; }
    // Without a calibration, the lens's radial coefficient as the codes show
    // it (see lens_estimate.h); 0 while they show no lens clearly.
    double estimated_lens_k() const { return estimate_.k(); }
    // The needle's scale against the codes' as its handle shows it, pooled
    // over the frames; no value before a frame showed both of its ends.
    std::optional<double> needle_scale() const { return scale_.ratio(); }

  private:
    // The lens for frames of `size`, made when the size changes.
    LensModel* _lens_for(cv::Size size);
    // Without one, the lens the codes show, when they show one; looks at
    // this frame's codes when the estimate is due.
    LensModel* _estimated_lens(const cv::Mat& frame, const BBox& L, const BBox& R);

    QRPairTracker::Clock clock_;
    std::vector<LensCalibration> calibrations_;
    std::optional<LensModel> lens_;
    bool lens_in_use_ = false;
    LensSelfEstimate estimate_;
    std::optional<LensModel> estimated_;
    std::optional<MarkerPlane> plane_;
    NeedleScalePool scale_;
    cv::Size scale_size_;
    // The lines across the top face of the frames of a still needle.
    EntryStepPool entry_pool_;
    cv::Size entry_size_;
    ReadoutSmoother smoother_;
};
