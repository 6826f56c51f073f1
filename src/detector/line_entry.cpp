#include "detector/line_entry.h"

#include <algorithm>
#include <cmath>

#include "detector/subpixel.h"

namespace {

// A change across the face's lower edge counts below this many standard
// errors as none: the line is then read past the edge as well.
constexpr double EDGE_CHANGE_T = 2.0;
// A split whose fit is worse than the best by less than this many times the
// scatter's variance may as well be the step's place (three standard errors:
// a wrong place costs a wrong depth).
constexpr double PLACE_COST_SIGMAS = 9.0;
// Next to the step the line's levels differ by this many standard errors.
constexpr double LEAST_LOCAL_T = 3.0;

// Sums over [a, b) of a profile and of its squares, from prefix sums.
struct Prefix {
    std::vector<double> sum{0.0}, squares{0.0};
    explicit Prefix(const std::vector<double>& v) {
        for (double x : v) {
            sum.push_back(sum.back() + x);
            squares.push_back(squares.back() + x * x);
        }
    }
    double total(int a, int b) const {
        return sum[static_cast<std::size_t>(b)] - sum[static_cast<std::size_t>(a)];
    }
    double total_squares(int a, int b) const {
        return squares[static_cast<std::size_t>(b)] - squares[static_cast<std::size_t>(a)];
    }
    // The squared deviations of [a, b) about its mean.
    double scatter(int a, int b) const {
        if (b <= a) return 0.0;
        const double s = total(a, b);
        return total_squares(a, b) - s * s / (b - a);
    }
};

}  // namespace

std::optional<double> edge_spread_rows(const std::vector<double>& levels, double at, int reach) {
    const int n = static_cast<int>(levels.size());
    const int centre = static_cast<int>(std::lround(at));
    if (reach < 2 || centre - reach < 0 || centre + reach >= n) return std::nullopt;
    const double step = levels[static_cast<std::size_t>(centre + reach)] -
                        levels[static_cast<std::size_t>(centre - reach)];
    double steepest = 0.0;
    for (int r = centre - reach + 1; r < centre + reach; ++r) {
        const double slope =
            (levels[static_cast<std::size_t>(r + 1)] - levels[static_cast<std::size_t>(r - 1)]) /
            2.0;
        if (slope * step > 0) steepest = std::max(steepest, std::abs(slope));
    }
    if (!(steepest > 0)) return std::nullopt;
    return std::max(1.0, std::abs(step) / steepest);
}

std::vector<double> line_ink(const cv::Mat& value, int y0, int y1,
                             const std::function<double(int)>& x_of, double half_width,
                             double side) {
    std::vector<double> out;
    std::vector<double> beside;
    const int reach = static_cast<int>(std::ceil(half_width));
    const int wide = std::max(1, static_cast<int>(std::lround(side)));
    for (int y = std::max(0, y0); y < std::min(value.rows, y1); ++y) {
        const double x = x_of(y);
        const int lo = static_cast<int>(std::ceil(x - half_width));
        const int hi = static_cast<int>(std::floor(x + half_width));
        if (lo - reach - wide < 0 || hi + 1 + wide > value.cols || !std::isfinite(x)) break;
        const uchar* row = value.ptr<uchar>(y);
        // The face's level counts once for every pixel of the window: it is
        // read from the row and its two neighbours (a face's shading changes
        // little over three rows).
        beside.clear();
        for (int r = std::max(0, y - 1); r <= std::min(value.rows - 1, y + 1); ++r) {
            const uchar* near = value.ptr<uchar>(r);
            for (int k = 1; k <= wide; ++k) {
                beside.push_back(near[lo - k]);
                beside.push_back(near[hi + k]);
            }
        }
        const double face = subpixel::median(beside);
        double ink = 0.0;
        for (int k = lo; k <= hi; ++k) ink += row[k] - face;
        out.push_back(ink);
    }
    return out;
}

std::optional<LineStep> line_step_down(const std::vector<double>& ink, int from, int edge_from,
                                       int edge_to, int least_rows, double least_t,
                                       double most_transmitted, double least_sigma) {
    const int n = static_cast<int>(ink.size());
    from = std::max(0, from);
    edge_from = std::clamp(edge_from, from, n);
    edge_to = std::clamp(edge_to, edge_from, n);
    least_rows = std::max(2, least_rows);
    const int past = n - edge_to;
    const Prefix p(ink);
    // The squared deviations below a step at `s` about one level read on
    // both sides of the edge.
    auto merged_scatter = [&](int s) {
        const double sum = p.total(s, edge_from) + p.total(edge_to, n);
        const double squares = p.total_squares(s, edge_from) + p.total_squares(edge_to, n);
        return squares - sum * sum / (edge_from - s + past);
    };
    // The split that fits best: the line above the step, below it down to
    // the edge, and past the edge (which may differ: the faces differ in
    // brightness). At least one row of the top face below the step: a
    // dimming at the edge itself cannot be told from the faces' change; with
    // a single row there, the line below is one level across the edge.
    std::vector<double> costs;
    int best = -1;
    double best_cost = 0.0;
    for (int s = from + least_rows; s < edge_from; ++s) {
        const double cost =
            p.scatter(from, s) + (edge_from - s < 2 && past > 0
                                      ? merged_scatter(s)
                                      : p.scatter(s, edge_from) + p.scatter(edge_to, n));
        costs.push_back(cost);
        if (best < 0 || cost < best_cost) best = s, best_cost = cost;
    }
    if (best < 0) return std::nullopt;
    const int above = best - from, below = edge_from - best;
    const double a = p.total(from, best) / above;
    bool past_edge = past > 0 && (below < 2 || past < 2);
    if (past >= 2 && below >= 2) {
        const double b = p.total(best, edge_from) / below;
        const double c = p.total(edge_to, n) / past;
        const double sigma =
            std::sqrt(std::max(1e-12, best_cost / std::max(1, above + below + past - 3)));
        past_edge = std::abs(b - c) < EDGE_CHANGE_T * sigma * std::sqrt(1.0 / below + 1.0 / past);
    }
    double after = p.total(best, edge_from) / below;
    int after_rows = below;
    double cost = p.scatter(from, best) + p.scatter(best, edge_from) + p.scatter(edge_to, n);
    if (past_edge) {
        after_rows = below + past;
        after = (p.total(best, edge_from) + p.total(edge_to, n)) / after_rows;
        cost = p.scatter(from, best) + merged_scatter(best);
    }
    const int freedom =
        past_edge ? above + after_rows - 2 : above + below + past - (past > 0 ? 3 : 2);
    if (freedom < 1 || after_rows < least_rows) return std::nullopt;
    const double sigma = std::max(least_sigma, std::sqrt(std::max(1e-12, cost / freedom)));
    const double t = (a - after) / (sigma * std::sqrt(1.0 / above + 1.0 / after_rows));
    if (!(a > 0) || t < least_t || after > most_transmitted * a) return std::nullopt;
    // The line steps at its place, it does not slide from one level to the
    // other: next to the step, `least_rows` on either side (below it, down to
    // the edge and on past it where the line is one level across), the
    // levels differ by half the step and by LEAST_LOCAL_T standard errors.
    double near_above = 0, near_below = 0;
    int count_below = 0;
    for (int r = best - least_rows; r < best; ++r) near_above += ink[static_cast<std::size_t>(r)];
    near_above /= least_rows;
    for (int r = best; r < n && count_below < least_rows; ++r) {
        if (r >= edge_from && (!past_edge || r < edge_to)) continue;
        near_below += ink[static_cast<std::size_t>(r)];
        ++count_below;
    }
    if (count_below == 0) return std::nullopt;
    near_below /= count_below;
    const double near_step = near_above - near_below;
    if (near_step < 0.5 * (a - after) ||
        near_step < LEAST_LOCAL_T * sigma * std::sqrt(1.0 / least_rows + 1.0 / count_below)) {
        return std::nullopt;
    }
    // Where else the step could be: every split that fits nearly as well.
    int lo = best, hi = best;
    for (std::size_t k = 0; k < costs.size(); ++k) {
        if (costs[k] - best_cost > PLACE_COST_SIGMAS * sigma * sigma) continue;
        lo = std::min(lo, from + least_rows + static_cast<int>(k));
        hi = std::max(hi, from + least_rows + static_cast<int>(k));
    }
    return LineStep{best - 0.5, a, after, t, sigma, past_edge, lo - 0.5, hi - 0.5};
}

std::optional<LineStep> line_change(const std::vector<double>& ink, int from, int to,
                                    int least_rows, double blur_rows) {
    from = std::max(0, from);
    to = std::min(static_cast<int>(ink.size()), to);
    least_rows = std::max(2, least_rows);
    const double ramp = std::max(0.0, blur_rows);
    if (to - from < 2 * least_rows + 1) return std::nullopt;
    struct Fit {
        double above = 0, below = 0, cost = 0, var_difference = 0;
    };
    // Least squares of the two levels about a change centred at `c`.
    auto fit = [&](double c) -> std::optional<Fit> {
        double saa = 0, sab = 0, sbb = 0, ya = 0, yb = 0, yy = 0;
        for (int r = from; r < to; ++r) {
            const double q = ramp > 0.0 ? std::clamp((r - c) / ramp + 0.5, 0.0, 1.0)
                                        : (r > c ? 1.0 : 0.0);
            const double p = 1.0 - q, y = ink[static_cast<std::size_t>(r)];
            saa += p * p;
            sab += p * q;
            sbb += q * q;
            ya += p * y;
            yb += q * y;
            yy += y * y;
        }
        const double det = saa * sbb - sab * sab;
        if (!(det > 1e-9)) return std::nullopt;
        Fit f;
        f.above = (ya * sbb - yb * sab) / det;
        f.below = (yb * saa - ya * sab) / det;
        f.cost = std::max(0.0, yy - f.above * ya - f.below * yb);
        f.var_difference = (saa + sbb + 2.0 * sab) / det;
        return f;
    };
    // Centres that leave `least_rows` clear of the blur on either side.
    const double first = from + least_rows - 0.5 + ramp / 2.0;
    const double last = to - least_rows - 0.5 - ramp / 2.0;
    std::vector<std::pair<double, double>> costs;  // centre, cost
    std::optional<Fit> best;
    double best_c = 0.0;
    for (double c = std::ceil(2.0 * first) / 2.0; c <= last + 1e-9; c += 0.5) {
        const std::optional<Fit> f = fit(c);
        if (!f) continue;
        costs.emplace_back(c, f->cost);
        if (!best || f->cost < best->cost) best = f, best_c = c;
    }
    if (!best || to - from - 2 < 1) return std::nullopt;
    const double sigma = std::sqrt(std::max(1e-12, best->cost / (to - from - 2)));
    const double change = best->above - best->below;
    const double t = std::abs(change) / (sigma * std::sqrt(best->var_difference));
    // Next to the blur the levels differ by half the change, the same way.
    double near_above = 0, near_below = 0;
    const int last_above = static_cast<int>(std::ceil(best_c - ramp / 2.0)) - 1;
    const int first_below = static_cast<int>(std::floor(best_c + ramp / 2.0)) + 1;
    for (int r = last_above - least_rows + 1; r <= last_above; ++r) {
        near_above += ink[static_cast<std::size_t>(r)];
    }
    for (int r = first_below; r < first_below + least_rows; ++r) {
        near_below += ink[static_cast<std::size_t>(r)];
    }
    const double near_change = (near_above - near_below) / least_rows;
    if (near_change * change <= 0 || std::abs(near_change) < 0.5 * std::abs(change)) {
        return std::nullopt;
    }
    double lo = best_c, hi = best_c;
    for (const auto& [c, cost] : costs) {
        if (cost - best->cost > PLACE_COST_SIGMAS * sigma * sigma) continue;
        lo = std::min(lo, c);
        hi = std::max(hi, c);
    }
    return LineStep{best_c, best->above, best->below, t, sigma, false, lo, hi};
}
