// The per-frame record of the measurement engine and the summary of a series
// of such records. Members are named after the record's keys; which optional
// members are set tells how far detection got (see `DetectionShape`).
#pragma once

#include <array>
#include <optional>

#include <opencv2/core/types.hpp>

struct BBox {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    double center_x() const { return x + w / 2.0; }
    double center_y() const { return y + h / 2.0; }
    bool operator==(const BBox&) const = default;
};

struct DetectionResult {
    bool qr_detected = false;
    std::optional<BBox> qr_l;
    std::optional<BBox> qr_r;
    std::optional<bool> qr_ready;           // carried only while the markers are not ready
    std::optional<bool> roi_valid;          // carried from the region check on
    std::optional<bool> surface_detected;   // carried from the surface search on
    std::optional<std::array<int, 4>> roi;  // left, top, right, bottom
    std::optional<int> surface_y;
    std::optional<bool> needle_detected;
    // The keys below are carried exactly when `needle_detected` is true;
    // `needle_tip` and `roi_corners` may then still hold no value.
    std::optional<cv::Point> top;
    std::optional<cv::Point> bottom;
    std::optional<cv::Point> insert;
    std::optional<cv::Point> needle_tip;
    std::optional<std::array<cv::Point, 4>> roi_corners;
    std::optional<int> insertion_mm;
    std::optional<int> exposed_mm;
    std::optional<int> angle;
    std::optional<double> raw_insertion_mm;
    std::optional<double> raw_angle;
    // Set only by the precise estimator, on results with a needle: false when
    // the frame's markers disagree or the needle was not seen whole, so that
    // averages and evaluations can leave the frame out.
    std::optional<bool> reliable;
    // Set only by the precise estimator, on results with a needle: true when
    // the handle's upper end was hidden (fingers over it) and the length was
    // measured from its lower end and its known length.
    std::optional<bool> top_hidden;

    bool has_needle() const { return needle_detected.value_or(false); }
    bool operator==(const DetectionResult&) const = default;
};

enum class DetectionShape {
    MarkersNotReady,
    RegionInvalid,
    SurfaceNotFound,
    NeedleNotFound,
    Full,
};

inline DetectionShape shape_of(const DetectionResult& r) {
    if (!r.qr_detected) return DetectionShape::MarkersNotReady;
    if (!r.roi_valid.value_or(false)) return DetectionShape::RegionInvalid;
    if (!r.surface_detected.value_or(false)) return DetectionShape::SurfaceNotFound;
    if (!r.has_needle()) return DetectionShape::NeedleNotFound;
    return DetectionShape::Full;
}

struct EvaluationSummary {
    double depth = 0.0;  // median raw insertion depth, mm
    double angle = 0.0;  // median raw angle, degrees
    bool operator==(const EvaluationSummary&) const = default;
};
