#include "detector/entry_pool.h"

#include <algorithm>
#include <cmath>

#include "detector/line_entry.h"
#include "detector/subpixel.h"

namespace {

// The fractional row of `f`'s line at `along_mm` from the needle's upper end.
double row_of(const EntryEvidence& f, double along_mm) {
    return (along_mm - f.first_mm) / f.row_mm;
}

// Mean and squared deviations of rows [a, b) and [c, d) of `v` as one level.
struct Level {
    double mean = 0, scatter = 0;
    int rows = 0;
};
Level level_of(const std::vector<double>& v, int a, int b, int c = 0, int d = 0) {
    Level l;
    double sum = 0, squares = 0;
    for (int r = a; r < b; ++r) sum += v[static_cast<std::size_t>(r)], ++l.rows;
    for (int r = c; r < d; ++r) sum += v[static_cast<std::size_t>(r)], ++l.rows;
    if (l.rows == 0) return l;
    l.mean = sum / l.rows;
    for (int r = a; r < b; ++r) squares += std::pow(v[static_cast<std::size_t>(r)] - l.mean, 2);
    for (int r = c; r < d; ++r) squares += std::pow(v[static_cast<std::size_t>(r)] - l.mean, 2);
    l.scatter = squares;
    return l;
}

}  // namespace

std::optional<PooledEntry> pooled_entry(const std::vector<const EntryEvidence*>& frames,
                                        const StepRules& rules) {
    if (static_cast<int>(frames.size()) < EntryStepPool::LEAST_FRAMES) return std::nullopt;
    // The newest frame's rows are the grid; every frame gives each of them
    // its own row nearest to the same place along the needle, so that no
    // row is shared and the rows' noise stays as independent as it was.
    const EntryEvidence& grid = *frames.back();
    const int n_grid = static_cast<int>(grid.ink.size());
    auto along = [&](double j) { return grid.first_mm + j * grid.row_mm; };
    int lo = 0, hi = n_grid;
    for (const EntryEvidence* f : frames) {
        if (!(f->row_mm > 0) || f->ink.empty()) return std::nullopt;
        const int n = static_cast<int>(f->ink.size());
        while (lo < hi && std::lround(row_of(*f, along(lo))) < 0) ++lo;
        while (hi > lo && std::lround(row_of(*f, along(hi - 1))) >= n) --hi;
    }
    const int rows = hi - lo;
    if (rows < 8) return std::nullopt;
    std::vector<std::vector<double>> lines;
    std::vector<double> mean(static_cast<std::size_t>(rows), 0.0);
    int edge_from = rows, edge_to = 0, least_rows = 2;
    for (const EntryEvidence* f : frames) {
        std::vector<double> line;
        for (int j = lo; j < hi; ++j) {
            line.push_back(f->ink[static_cast<std::size_t>(std::lround(row_of(*f, along(j))))]);
            mean[static_cast<std::size_t>(j - lo)] += line.back() / frames.size();
        }
        lines.push_back(std::move(line));
        // The face's lower edge left out wherever any frame saw its blur.
        auto grid_row = [&](int k) {
            return (f->first_mm + k * f->row_mm - grid.first_mm) / grid.row_mm - lo;
        };
        edge_from = std::min(edge_from, static_cast<int>(std::floor(grid_row(f->edge_from))));
        edge_to = std::max(edge_to, static_cast<int>(std::ceil(grid_row(f->edge_to))));
        least_rows = std::max(least_rows, f->least_rows);
    }
    edge_from = std::clamp(edge_from, 0, rows);
    edge_to = std::clamp(edge_to, edge_from, rows);

    // The best split of the mean line, whatever its strength.
    const std::optional<LineStep> first =
        line_step_down(mean, 0, edge_from, edge_to, least_rows, 0.0, rules.most_transmitted);
    if (!first) return std::nullopt;
    const int split = static_cast<int>(std::lround(first->row + 0.5));
    // Each frame's step at that split, and what the scatter of its rows
    // about its levels says it should scatter by over the frames.
    std::vector<double> steps;
    double claimed = 0.0;
    for (const std::vector<double>& line : lines) {
        const Level above = level_of(line, 0, split);
        const Level below = first->past_edge ? level_of(line, split, edge_from, edge_to, rows)
                                             : level_of(line, split, edge_from);
        const Level past = first->past_edge ? Level{} : level_of(line, edge_to, rows);
        const int levels = 2 + (past.rows > 0 ? 1 : 0);
        const int freedom = above.rows + below.rows + past.rows - levels;
        if (above.rows == 0 || below.rows == 0 || freedom < 1) return std::nullopt;
        const double variance = (above.scatter + below.scatter + past.scatter) / freedom;
        steps.push_back(above.mean - below.mean);
        claimed += variance * (1.0 / above.rows + 1.0 / below.rows);
    }
    claimed /= static_cast<double>(lines.size());
    double spread = 0.0;
    double mean_step = 0.0;
    for (double s : steps) mean_step += s / static_cast<double>(steps.size());
    for (double s : steps) spread += (s - mean_step) * (s - mean_step);
    spread /= static_cast<double>(steps.size() - 1);
    const double inflation = std::max(1.0, std::sqrt(spread / std::max(1e-12, claimed)));

    const std::optional<LineStep> step =
        line_step_down(mean, 0, edge_from, edge_to, least_rows, rules.least_t,
                       rules.most_transmitted, inflation * first->sigma);
    if (!step) return std::nullopt;
    const double places_mm = (step->last_row - step->first_row) * grid.row_mm;
    if (places_mm > rules.most_places_mm) return std::nullopt;
    return PooledEntry{along(lo + step->row), step->t, places_mm, inflation,
                       static_cast<int>(frames.size())};
}

bool EntryStepPool::still(const EntryEvidence& e) const {
    if (pool_.empty()) return true;
    std::vector<double> standing, axes;
    for (const EntryEvidence& f : pool_) {
        standing.push_back(f.standing_mm);
        axes.push_back(f.axis_deg);
    }
    return std::abs(e.standing_mm - subpixel::median(std::move(standing))) <= STILL_MM &&
           std::abs(e.axis_deg - subpixel::median(std::move(axes))) <= STILL_AXIS_DEG;
}

std::optional<PooledEntry> EntryStepPool::place_with(const EntryEvidence& latest,
                                                     const StepRules& rules) const {
    std::vector<const EntryEvidence*> frames;
    if (still(latest)) {
        const std::size_t keep = std::min(pool_.size(), static_cast<std::size_t>(POOL - 1));
        for (std::size_t k = pool_.size() - keep; k < pool_.size(); ++k) frames.push_back(&pool_[k]);
    }
    frames.push_back(&latest);
    return pooled_entry(frames, rules);
}

void EntryStepPool::add(EntryEvidence e) {
    if (!still(e)) pool_.clear();
    pool_.push_back(std::move(e));
    if (static_cast<int>(pool_.size()) > POOL) pool_.pop_front();
}
