// Which estimator turns a frame's findings into depth and angle. `standard`
// is the engine's default and what every screen and file expects unless the
// user chooses otherwise; `precise` measures depth from the markers' scale and
// the needle's known total length, and smooths the read-out over time.
#pragma once

#include <optional>
#include <string_view>

enum class Estimator { standard, precise };

inline constexpr std::string_view estimator_name(Estimator estimator) {
    return estimator == Estimator::precise ? "precise" : "standard";
}

// The estimator a user-facing name stands for; no value for any other name.
inline std::optional<Estimator> estimator_from_name(std::string_view name) {
    if (name == "standard") return Estimator::standard;
    if (name == "precise") return Estimator::precise;
    return std::nullopt;
}
