#include "detector/finger_bridge.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "detector/subpixel.h"

namespace {

// A needle stands at 25 to 90 degrees; lines within this of the horizontal
// are not looked along.
constexpr double LEAST_LINE_ANGLE_DEG = 15.0;
// The shaft's sum must stand out of the pixels' noise, and out of the other
// lines' sums, by this many deviations: some hundreds of lines are tried
// through each stub, and the largest of that many noise sums stays under 4.
constexpr double LEAST_BRIDGE_T = 6.0;
// Lines tried through the stub before their null is worth reading.
constexpr std::size_t LEAST_LINES = 16;

// What a line from the stub shows beyond the fingers: how far it stands out
// of its sides, summed step by step above the surface and across the band,
// each part in its own noise deviations.
struct Ray {
    double theta = 0.0;
    double above = 0.0;   // in f's noise
    double across = 0.0;  // in the band's noise; its sign is the face's
    int n_above = 0;
    int n_across = 0;
    double exit_t = 0.0;  // where the line leaves the fingers
    double z() const {
        const int n = n_above + n_across;
        return n > 0 ? (above + std::abs(across)) / std::sqrt(static_cast<double>(n)) : 0.0;
    }
    int n() const { return n_above + n_across; }
};

// A pixel of f or, below it, of the band: its value in noise deviations,
// whether it lies on the band, and whether it is covered. False outside both.
struct Pixel {
    double z = 0.0;
    bool in_band = false;
    bool covered = false;
};

class Sampler {
  public:
    Sampler(const cv::Mat& f, const cv::Mat& covered, double sigma, const FaceBand& band)
        : f_(f), covered_(covered), sigma_(sigma), band_(band) {}
    int rows() const { return f_.rows + (band_.contrast.empty() ? 0 : band_.contrast.rows); }
    int cols() const { return f_.cols; }
    bool at(int x, int y, Pixel& p) const {
        if (x < 0 || y < 0 || x >= f_.cols || y >= rows()) return false;
        if (y < f_.rows) {
            p = {f_.at<float>(y, x) / sigma_, false, covered_.at<uchar>(y, x) != 0};
        } else {
            const int r = y - f_.rows;
            p = {band_.contrast.at<float>(r, x) / band_.sigma, true,
                 band_.covered.at<uchar>(r, x) != 0};
        }
        return true;
    }
    // The pixel's weight in grey levels, for the fit.
    double grey(int x, int y) const {
        return y < f_.rows ? f_.at<float>(y, x) : band_.contrast.at<float>(y - f_.rows, x);
    }
    // The mean level of the two strips `gap` to either side of the point `c`
    // of a line across `n`, each 2 * half + 1 wide, in grey levels; nothing
    // where they touch the fingers or leave the part (band or not) `in_band`.
    std::optional<double> beside(cv::Point2d c, cv::Point2d n, int gap, int half,
                                 bool in_band) const {
        double sum = 0;
        int count = 0;
        Pixel p;
        for (int strip : {-gap, gap}) {
            for (int k = -half; k <= half; ++k) {
                const cv::Point2d q = c + n * static_cast<double>(k + strip);
                const int x = static_cast<int>(std::lround(q.x));
                const int y = static_cast<int>(std::lround(q.y));
                if (!at(x, y, p) || p.covered || p.in_band != in_band) return std::nullopt;
                sum += grey(x, y);
                ++count;
            }
        }
        return sum / count;
    }

  private:
    const cv::Mat& f_;
    const cv::Mat& covered_;
    double sigma_;
    const FaceBand& band_;
};

// Sums along the line from `pivot` in direction `dir`, over the stretch past
// the first fingers it crosses, what the line stands out of its sides: at
// each step the mean over `half` pixels to either side of the line (as far as
// a blur spreads the shaft's light) less the mean of two as wide strips
// beside it, so that a lighting gradient or the face's shading, even along
// the line, is not taken for a shaft. Steps whose strips touch the fingers or
// cross from the band to the picture above it are left out.
Ray walk(const Sampler& s, cv::Point2d pivot, cv::Point2d dir, int half) {
    Ray ray;
    int state = 0;  // 0 before the fingers, 1 in them, 2 beyond
    const cv::Point2d n(-dir.y, dir.x);
    const int width = 2 * half + 1;
    const int gap = 2 * half + 2;  // from the line to a side strip's middle (as the fit's)
    // A step's contrast over its noise: the middle strip's mean and the two
    // side strips' together.
    const double noise = std::sqrt(1.0 / width + 0.5 / width);
    Pixel p;
    for (double t = 0.0;; t += 1.0) {
        const cv::Point2d c = pivot + dir * t;
        if (!s.at(static_cast<int>(std::lround(c.x)), static_cast<int>(std::lround(c.y)), p)) break;
        if (state == 0) {
            if (p.covered) state = 1;
            continue;
        }
        if (p.covered) continue;
        if (state == 1) ray.exit_t = t;
        state = 2;
        const bool in_band = p.in_band;
        double middle = 0, sides = 0;
        bool clean = true;
        for (int k = -half; k <= half && clean; ++k) {
            for (int strip : {0, -gap, gap}) {
                const cv::Point2d q = c + n * static_cast<double>(k + strip);
                if (!s.at(static_cast<int>(std::lround(q.x)), static_cast<int>(std::lround(q.y)),
                          p) ||
                    p.covered || p.in_band != in_band) {
                    clean = false;
                    break;
                }
                (strip == 0 ? middle : sides) += p.z;
            }
        }
        if (!clean) continue;
        const double z = (middle / width - sides / (2.0 * width)) / noise;
        if (in_band) {
            ray.across += z;
            ++ray.n_across;
        } else {
            ray.above += z;
            ++ray.n_above;
        }
    }
    return ray;
}

}  // namespace

std::optional<FingerBridge> bridge_fingers(const cv::Mat& f, const cv::Mat& covered,
                                           const cv::Mat& stub, double sigma, double least_px,
                                           const FaceBand& band) {
    if (f.empty() || covered.size() != f.size() || stub.size() != f.size() || !(sigma > 0)) {
        return std::nullopt;
    }
    FaceBand face = band;
    if (face.contrast.empty() || face.contrast.cols != f.cols || !(face.sigma > 0) ||
        face.covered.size() != face.contrast.size()) {
        face = {};
    }
    const Sampler sampler(f, covered, sigma, face);
    double sw = 0, sx = 0, sy = 0;
    for (int y = 0; y < f.rows; ++y) {
        const uchar* s = stub.ptr<uchar>(y);
        const float* v = f.ptr<float>(y);
        for (int x = 0; x < f.cols; ++x) {
            if (!s[x] || v[x] <= 0) continue;
            sw += v[x];
            sx += v[x] * x;
            sy += v[x] * y;
        }
    }
    if (sw <= 0) return std::nullopt;
    const cv::Point2d pivot(sx / sw, sy / sw);
    // The stub's spread across its own axis (its narrower direction): the
    // handle's width and the blur's.
    double across_stub = 0.0;
    double along_stub = 0.0, stub_theta = 0.0;
    {
        double cxx = 0, cyy = 0, cxy = 0;
        for (int y = 0; y < f.rows; ++y) {
            const uchar* s = stub.ptr<uchar>(y);
            const float* v = f.ptr<float>(y);
            for (int x = 0; x < f.cols; ++x) {
                if (!s[x] || v[x] <= 0) continue;
                cxx += v[x] * (x - pivot.x) * (x - pivot.x);
                cyy += v[x] * (y - pivot.y) * (y - pivot.y);
                cxy += v[x] * (x - pivot.x) * (y - pivot.y);
            }
        }
        cxx /= sw;
        cyy /= sw;
        cxy /= sw;
        const double tr = cxx + cyy, det = cxx * cyy - cxy * cxy;
        across_stub =
            std::sqrt(std::max(0.0, tr / 2 - std::sqrt(std::max(0.0, tr * tr / 4 - det))));
        along_stub =
            std::sqrt(std::max(0.0, tr / 2 + std::sqrt(std::max(0.0, tr * tr / 4 - det))));
        stub_theta = 0.5 * std::atan2(2 * cxy, cxx - cyy);
    }
    // The needle runs through the whole stub: a line through its centre
    // leaves the stub's body (two deviations either side of its axis) before
    // either of its ends once it is turned from the stub's own axis by more
    // than this. A round stub allows any line.
    const double half_length = std::sqrt(3.0) * along_stub;
    const double most_turn =
        half_length > 0 ? std::asin(std::min(1.0, 2.0 * across_stub / half_length)) : M_PI / 2;
    auto turn_from_stub = [&](double theta) {
        const double d = std::fmod(std::abs(theta - stub_theta), M_PI);
        return std::min(d, M_PI - d);
    };
    const int half = static_cast<int>(std::lround(across_stub));
    const int gap = 2 * half + 2;
    const double least_angle = LEAST_LINE_ANGLE_DEG * M_PI / 180.0;
    const double drop = sampler.rows() - 1 - pivot.y;
    if (drop < least_px) return std::nullopt;
    // A pixel's turn at the far end of the longest line.
    const double step = std::sin(least_angle) / drop;

    std::vector<Ray> rays;
    for (double theta = least_angle; theta <= M_PI - least_angle; theta += step) {
        Ray ray = walk(sampler, pivot, {std::cos(theta), std::sin(theta)}, half);
        ray.theta = theta;
        if (ray.n() >= least_px) rays.push_back(ray);
    }
    if (rays.size() < LEAST_LINES) return std::nullopt;
    std::vector<double> zs;
    for (const Ray& r : rays) zs.push_back(r.z());
    const double centre = subpixel::median(zs);
    std::vector<double> spread;
    for (double z : zs) spread.push_back(std::abs(z - centre));
    const double null_sigma = std::max(1e-9, 1.4826 * subpixel::median(std::move(spread)));
    // Every line through the stub shows the frame's null; only those that
    // run along the stub can be the needle.
    const Ray* best = nullptr;
    for (const Ray& r : rays) {
        if (turn_from_stub(r.theta) > most_turn) continue;
        if (!best || r.z() > best->z()) best = &r;
    }
    if (!best) return std::nullopt;
    const double t = (best->z() - centre) / null_sigma;
    if (best->z() < LEAST_BRIDGE_T || t < LEAST_BRIDGE_T) return std::nullopt;
    // Across the band the line's sign is the face's: darker or brighter.
    const double band_sign = best->across < 0 ? -1.0 : 1.0;

    // The axis through both pieces: the stub's pixels and the shaft's near
    // the line found, each weighted by its brightness. The shaft's light is
    // spread across the line as the stub's is (the same blur), so it is
    // gathered as far out as the stub's own width reaches.
    cv::Point2d dir(std::cos(best->theta), std::sin(best->theta));
    const double reach = std::max(2.0, 2.0 * across_stub);
    cv::Point2d shaft_centre;
    cv::Point2d centre_all = pivot;
    for (int pass = 0; pass < 2; ++pass) {
        const cv::Point2d n(-dir.y, dir.x);
        double w_all = 0, mx = 0, my = 0, w_shaft = 0, qx = 0, qy = 0;
        double cxx = 0, cyy = 0, cxy = 0;
        auto add = [&](int x, int y, double w) {
            w_all += w;
            mx += w * x;
            my += w * y;
            cxx += w * x * x;
            cyy += w * y * y;
            cxy += w * x * y;
        };
        Pixel p;
        for (int y = 0; y < sampler.rows(); ++y) {
            for (int x = 0; x < sampler.cols(); ++x) {
                if (y < f.rows && stub.at<uchar>(y, x)) {
                    const float v = f.at<float>(y, x);
                    if (v > 0) add(x, y, v);
                    continue;
                }
                const double along = (x - pivot.x) * dir.x + (y - pivot.y) * dir.y;
                const double d = (x - pivot.x) * n.x + (y - pivot.y) * n.y;
                if (along < best->exit_t || std::abs(d) > reach) continue;
                sampler.at(x, y, p);
                if (p.covered) continue;
                // Over the level beside the line at this place, so that a
                // gradient across it does not pull the fit to its brighter side.
                const std::optional<double> beside =
                    sampler.beside(pivot + dir * along, n, gap, half, p.in_band);
                if (!beside) continue;
                const double w = (p.in_band ? band_sign : 1.0) * (sampler.grey(x, y) - *beside);
                if (w <= 0) continue;
                add(x, y, w);
                w_shaft += w;
                qx += w * x;
                qy += w * y;
            }
        }
        if (w_shaft <= 0 || w_all <= 0) return std::nullopt;
        shaft_centre = {qx / w_shaft, qy / w_shaft};
        const double ax = mx / w_all, ay = my / w_all;
        const double vxx = cxx / w_all - ax * ax, vyy = cyy / w_all - ay * ay;
        const double vxy = cxy / w_all - ax * ay;
        const double theta = 0.5 * std::atan2(2 * vxy, vxx - vyy);
        cv::Point2d next(std::cos(theta), std::sin(theta));
        if (next.y < 0) next = -next;
        // The fit may sharpen the line found, not jump to another.
        const double lever = cv::norm(shaft_centre - pivot);
        if (std::abs(next.x * dir.y - next.y * dir.x) * lever > reach) break;
        dir = next;
        centre_all = {ax, ay};
    }
    FingerBridge bridge;
    bridge.centre = centre_all;
    bridge.down = dir;
    bridge.support_px = cv::norm(shaft_centre - pivot);
    bridge.across_px = across_stub;
    bridge.shaft_px = best->n();
    bridge.t = t;
    return bridge;
}
