/*
 * Locates level crossings in sampled profiles and reads levels and image values between samples.
 * The plain crossing search is the lasting one with a hold of zero. The functions keep no state
 * between calls.
 */
#include "detector/subpixel.h"

#include <algorithm>
#include <cmath>

namespace subpixel {

std::optional<double> falling_crossing(const std::vector<double>& profile, double level, int from,
                                       int step) {
    return lasting_falling_crossing(profile, level, from, step, 0);
}

std::optional<double> lasting_falling_crossing(const std::vector<double>& profile, double level,
                                               int from, int step, int hold) {
    const int n = static_cast<int>(profile.size());
    if (from < 0 || from >= n || (step != 1 && step != -1)) return std::nullopt;
    for (int i = from; i + step >= 0 && i + step < n; i += step) {
        const double a = profile[i];
        const double b = profile[i + step];
        // Passing this test means a > b, so the division below cannot be by zero.
        if (!(a >= level && b < level)) continue;
        bool lasting = true;
        // Sample 1 is b itself, so a hold of 2 checks samples 2 and 3.
        for (int k = 2; k <= hold + 1 && lasting; ++k) {
            const int j = i + step * k;
            // Samples beyond the profile's end cannot disprove a fall, so one near the end still
            // counts.
            if (j < 0 || j >= n) break;
            lasting = profile[j] < level;
        }
        if (!lasting) continue;
        // With a = 10, b = 4 and level 7, f is 0.5; from i = 5 walking down, the result is 4.5.
        const double f = (a - level) / (a - b);
        return i + step * f;
    }
    return std::nullopt;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    const std::size_t n = values.size();
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(values.begin(), mid, values.end());
    if (n % 2 == 1) return *mid;
    const double upper = *mid;
    // nth_element leaves nothing larger than *mid before it, so the largest there is the other
    // middle value: {4, 1, 3, 2} gives 3 and 2, hence 2.5.
    const double lower = *std::max_element(values.begin(), mid);
    return (lower + upper) / 2.0;
}

std::vector<double> box_smooth(const std::vector<double>& profile, int radius) {
    const int n = static_cast<int>(profile.size());
    std::vector<double> out(profile.size());
    for (int i = 0; i < n; ++i) {
        const int lo = std::max(0, i - radius);
        const int hi = std::min(n - 1, i + radius);
        double sum = 0.0;
        for (int k = lo; k <= hi; ++k) sum += profile[k];
        out[i] = sum / (hi - lo + 1);
    }
    return out;
}

std::optional<double> bilinear(const cv::Mat& image32f, cv::Point2d p) {
    if (image32f.empty() || image32f.type() != CV_32FC1) return std::nullopt;
    // Written as a negated range test so that NaN coordinates are refused too.
    if (!(p.x >= 0 && p.y >= 0 && p.x <= image32f.cols - 1 && p.y <= image32f.rows - 1)) {
        return std::nullopt;
    }
    // On the last column the cell starts one pixel earlier: with 5 columns, p.x = 4 gives x0 = 3
    // and fx = 1. A single column uses pixel 0 twice.
    const int x0 = std::min(static_cast<int>(p.x), image32f.cols - 2 < 0 ? 0 : image32f.cols - 2);
    const int y0 = std::min(static_cast<int>(p.y), image32f.rows - 2 < 0 ? 0 : image32f.rows - 2);
    const int x1 = std::min(x0 + 1, image32f.cols - 1);
    const int y1 = std::min(y0 + 1, image32f.rows - 1);
    const double fx = p.x - x0;
    const double fy = p.y - y0;
    const float* r0 = image32f.ptr<float>(y0);
    const float* r1 = image32f.ptr<float>(y1);
    const double top = r0[x0] * (1 - fx) + r0[x1] * fx;
    const double bottom = r1[x0] * (1 - fx) + r1[x1] * fx;
    return top * (1 - fy) + bottom * fy;
}

}  // namespace subpixel
