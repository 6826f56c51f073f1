/*
 * Draws a depth and an angle from two lists of choices. pick builds the depth list from the needle
 * length, looks up the angles of the level and takes one index for each from the shared engine_.
 * Each draw advances that engine, so a seeded picker repeats its targets only for the same
 * sequence of calls.
 */
#include "modes/target_picker.h"

#include <algorithm>
#include <cmath>

#include "modes/angle_levels.h"

namespace {
constexpr int DEPTH_STEP_MM = 5;
// Shaft kept out of the silicone so that the handle junction stays visible.
constexpr double EXPOSED_SHAFT_MM = 10.0;
// Guards the loop against an absurd length; far beyond any real needle.
constexpr double LONGEST_SHAFT_MM = 1000.0;
}  // namespace

TargetPicker::TargetPicker() : engine_(std::random_device{}()) {}

TargetPicker::TargetPicker(std::uint32_t seed) : engine_(seed) {}

std::vector<int> TargetPicker::depth_choices(double needle_length_mm) {
    std::vector<int> choices;
    if (std::isfinite(needle_length_mm)) {
        // A 40 mm shaft gives 30, hence the choices 5, 10, 15, 20, 25 and 30; a 14 mm one gives 4
        // and no choice from the loop.
        const double deepest = std::min(needle_length_mm, LONGEST_SHAFT_MM) - EXPOSED_SHAFT_MM;
        for (int depth = DEPTH_STEP_MM; depth <= deepest; depth += DEPTH_STEP_MM) {
            choices.push_back(depth);
        }
    }
    if (choices.empty()) choices.push_back(DEPTH_STEP_MM);
    return choices;
}

const QList<int>& TargetPicker::angle_choices(const QString& level) {
    return AngleLevels::angles_for_level(level);
}

TargetPicker::Target TargetPicker::pick(double needle_length_mm, const QString& level) {
    const std::vector<int> depths = depth_choices(needle_length_mm);
    const QList<int>& angles = angle_choices(level);
    // Both bounds are inclusive, hence the less one; an empty list would have no valid range.
    std::uniform_int_distribution<std::size_t> depth_index(0, depths.size() - 1);
    std::uniform_int_distribution<qsizetype> angle_index(0, angles.size() - 1);
    // Depth is drawn before angle; swapping the two would change what a given seed replays.
    const int depth = depths[depth_index(engine_)];
    const int angle = angles[angle_index(engine_)];
    return {depth, angle};
}
