// One DetectionResult as one line of JSON: the frame number first, then
// exactly the keys that the result's shape carries, in the record's order;
// a result the precise estimator judged ends with "reliable" and
// "top_hidden" when it set them.
#pragma once

#include <optional>
#include <string>

#include "detector/detection_result.h"
#include "detector/motion_analysis.h"

std::string result_to_json(int frame, const DetectionResult& result);
// The summary line; `calibrated` says whether the frames were measured
// through a lens calibration.
// `lens_k`, when given, is the radial coefficient the precise estimator told
// from the codes without a calibration (lens_estimate.h), as "lens_k".
// `needle_scale`, when given (by the precise estimator), is its pooled scale
// of the needle against the codes' (needle_scale.h), as "needle_scale": a
// number, or null before the handle's two ends were seen.
std::string summary_to_json(const std::optional<EvaluationSummary>& summary, bool calibrated,
                            std::optional<double> lens_k = std::nullopt,
                            std::optional<std::optional<double>> needle_scale = std::nullopt);
// One insertion or lifting-thrusting episode as one line of JSON, under the
// key "insertion" or "lift_thrust".
std::string insertion_to_json(const Insertion& insertion);
std::string lift_thrust_to_json(const LiftThrustEpisode& episode);

// Shortest decimal text that reads back as the same double.
std::string shortest_double(double value);
