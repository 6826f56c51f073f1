#include "detector/needle_scale.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "detector/subpixel.h"

namespace {

// "Clearly": farther from 1 than this many standard errors.
constexpr double SIGNIFICANT_ERRORS = 4.0;
// A correction whose own uncertainty moves the depth by more than this is
// not made; the frame is marked instead.
constexpr double MOST_CORRECTION_MM = 1.0;
// A median's standard error over a mean's, for normal scatter.
constexpr double MEDIAN_EFFICIENCY = 1.2533;

}  // namespace

double lean_allowance(double angle_deg, double handle_centre_mm, double view_width_mm) {
    const double lean = NeedleScalePool::MOST_LEAN_DEG * M_PI / 180.0;
    const double along_surface = std::abs(std::cos(angle_deg * M_PI / 180.0));
    const double lift_mm = handle_centre_mm * along_surface * std::sin(lean);
    const double least_distance_mm = std::max(1.0, view_width_mm / 2.0);
    return (1.0 - std::cos(lean)) + 2.0 * lift_mm / least_distance_mm;
}

NeedleScaleVerdict judge_needle_scale(double pooled, double standard_error, double visible_mm,
                                      double allowance) {
    const double deviation = std::abs(pooled - 1.0);
    if (deviation <= std::max(SIGNIFICANT_ERRORS * standard_error, allowance)) return {};
    if (standard_error * visible_mm > MOST_CORRECTION_MM) return {1.0, false};
    return {pooled, true};
}

void NeedleScalePool::add(const HandleSighting& sighting, double handle_px) {
    if (!(std::abs(sighting.ratio - 1.0) <= MOST_DEVIATION) || !(handle_px > 0)) return;
    HandleSighting kept = sighting;
    kept.sigma = std::max(sighting.sigma, std::sqrt(2.0) * LEAST_END_SIGMA_PX / handle_px);
    pool_.push_back(kept);
    if (static_cast<int>(pool_.size()) > POOL) pool_.pop_front();
}

std::optional<double> NeedleScalePool::ratio() const {
    if (pool_.empty()) return std::nullopt;
    std::vector<double> ratios;
    for (const HandleSighting& s : pool_) ratios.push_back(s.ratio);
    return subpixel::median(std::move(ratios));
}

double NeedleScalePool::standard_error() const {
    if (pool_.empty()) return 0.0;
    const std::size_t n = pool_.size();
    std::vector<double> sigmas;
    for (const HandleSighting& s : pool_) sigmas.push_back(s.sigma);
    // Still frames of a still scene scatter less than their ends can be
    // trusted to: one frame's own uncertainty bounds the scatter from below.
    double scatter = subpixel::median(std::move(sigmas));
    if (n >= 3) {
        const double centre = *ratio();
        std::vector<double> deviations;
        for (const HandleSighting& s : pool_) deviations.push_back(std::abs(s.ratio - centre));
        scatter = std::max(scatter, 1.4826 * subpixel::median(std::move(deviations)));
        return MEDIAN_EFFICIENCY * scatter / std::sqrt(static_cast<double>(n));
    }
    return scatter / std::sqrt(static_cast<double>(n));
}

NeedleScaleVerdict NeedleScalePool::verdict(double visible_mm, double allowance) const {
    const std::optional<double> pooled = ratio();
    if (!pooled) return {};
    return judge_needle_scale(*pooled, standard_error(), visible_mm, allowance);
}
