// AxisTicks chooses an axis range and its ticks as a careful plotting library does: a step of 1,
// 2 or 5 times a power of ten, the range the smallest multiple of it around the data, and tick
// labels that never read "-0".
#pragma once

#include <QString>
#include <vector>

class AxisTicks {
  public:
    static constexpr int MAX_INTERVALS = 7;

    double low = 0.0;
    double high = 1.0;
    double step = 0.2;

    // The ticks from `low` to `high`, each a whole multiple of `step`.
    std::vector<double> values() const;

    // The tick as text with as many decimals as the step needs; a zero, signed or not, is "0".
    QString label(double value) const;

    // The smallest nice range that holds [minimum, maximum] in at most `max_intervals` steps.
    // A single value is fitted as the range from it to one more.
    static AxisTicks fit(double minimum, double maximum, int max_intervals = MAX_INTERVALS);
};
