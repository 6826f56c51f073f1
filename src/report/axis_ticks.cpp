/*
 * Fits a round axis range around data and lists and labels its ticks. fit tries steps of rising
 * size until few enough intervals cover the data; values and label then work from the low, high
 * and step it chose.
 */
#include "report/axis_ticks.h"

#include <algorithm>
#include <cmath>

namespace {

// The tick k, computed from its index so that no sum of steps drifts off a round value.
double tick(double step, long long k) { return double(k) * step; }

}  // namespace

std::vector<double> AxisTicks::values() const {
    std::vector<double> ticks;
    // Rounded, as a quotient such as 0.6 / 0.2 can fall just short of 3.
    const auto first = std::llround(low / step);
    const auto last = std::llround(high / step);
    for (long long k = first; k <= last; ++k) {
        ticks.push_back(tick(step, k));
    }
    return ticks;
}

QString AxisTicks::label(double value) const {
    // A step of 0.2 gives ceil(0.699) = 1 decimal, and a step of 5 gives none. The 1e-9 keeps
    // rounding noise from adding a decimal.
    const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    // Half a step below the smallest step shown is zero: no "-0" or "-0.0".
    if (std::abs(value) < step * 1e-6) {
        value = 0.0;
    }
    return QString::number(value, 'f', decimals);
}

AxisTicks AxisTicks::fit(double minimum, double maximum, int max_intervals) {
    if (!std::isfinite(minimum) || !std::isfinite(maximum)) {
        // Becomes 0 to 1 through the widening below.
        minimum = maximum = 0.0;
    }
    if (minimum > maximum) {
        std::swap(minimum, maximum);
    }
    if (maximum - minimum <= std::abs(maximum) * 1e-12) {
        maximum = minimum + 1.0;
    }
    const double reach = maximum - minimum;
    // For 0 to 23 in 7 intervals, 23 / 7 = 3.29 gives power 1: step 1 needs 23 intervals, step 2
    // needs 12, and step 5 fits with 5, up to 25.
    double power = std::pow(10.0, std::floor(std::log10(reach / max_intervals)));
    for (int attempt = 0; attempt < 4; ++attempt, power *= 10) {
        for (double multiple : {1.0, 2.0, 5.0}) {
            const double step = multiple * power;
            // The 1e-9 keeps data lying on a tick from gaining an extra step through rounding.
            const double low = std::floor(minimum / step + 1e-9) * step;
            double high = std::ceil(maximum / step - 1e-9) * step;
            if (high <= low) {
                high = low + step;
            }
            if (std::llround((high - low) / step) <= max_intervals) {
                AxisTicks ticks;
                ticks.step = step;
                ticks.low = tick(step, std::llround(low / step));
                ticks.high = tick(step, std::llround(high / step));
                return ticks;
            }
        }
    }
    return AxisTicks{minimum, maximum + 1.0, 1.0};
}
