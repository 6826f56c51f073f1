// The two rules every scene's parameter check is written with, shared by the side view and the
// camera scene so that both refuse a value with the same words.
#pragma once

#include <cmath>
#include <sstream>
#include <string>

namespace scene_rules {

// Finite and within [low, high]: NaN and infinities fail every comparison and must not pass.
inline bool in_range(double value, double low, double high) {
    return std::isfinite(value) && value >= low && value <= high;
}

inline std::string describe(const char* what, double value, const char* rule) {
    std::ostringstream text;
    text << what << " " << value << " " << rule;
    return text.str();
}

}  // namespace scene_rules
