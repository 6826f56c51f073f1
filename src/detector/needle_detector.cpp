#include "detector/needle_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detector/search_region.h"

#include "detector/marker_scale.h"

namespace {

constexpr double RAD_TO_DEG = 180.0 / M_PI;
constexpr double DEG_TO_RAD = M_PI / 180.0;

int trunc_int(double v) { return static_cast<int>(std::trunc(v)); }

double distance(cv::Point a, cv::Point b) {
    const double dx = static_cast<double>(a.x) - b.x;
    const double dy = static_cast<double>(a.y) - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Debian's OpenCV has no QR decoder and announces that on std::cout at every
// decode attempt. The program's own standard output must stay clean (tools
// print JSON there), so the QR calls run with std::cout pointed elsewhere;
// what the calls return is untouched.
class CoutSilencer {
  public:
    CoutSilencer() : previous_(std::cout.rdbuf(&sink_)) {}
    ~CoutSilencer() { std::cout.rdbuf(previous_); }
    CoutSilencer(const CoutSilencer&) = delete;
    CoutSilencer& operator=(const CoutSilencer&) = delete;

  private:
    struct NullBuffer : std::streambuf {
        int overflow(int c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    };
    NullBuffer sink_;
    std::streambuf* previous_;
};

// Frames other than 8-bit BGR are brought to BGR when that is meaningful;
// anything else becomes an empty frame in which nothing is found.
cv::Mat as_bgr(const cv::Mat& frame) {
    if (frame.empty() || frame.depth() != CV_8U || frame.dims != 2) return {};
    cv::Mat bgr;
    switch (frame.channels()) {
        case 3:
            return frame;
        case 1:
            cv::cvtColor(frame, bgr, cv::COLOR_GRAY2BGR);
            return bgr;
        case 4:
            cv::cvtColor(frame, bgr, cv::COLOR_BGRA2BGR);
            return bgr;
        default:
            return {};
    }
}

// OpenCV's QR search first scales the frame so that its shorter side is 512
// pixels and works on that copy, so its cost grows with the frame's aspect
// ratio: a 21 x 4000 frame becomes 512 x 97524 and takes seconds and hundreds
// of megabytes per call, 21 x 20000 half a minute and 1.4 GB. Frames stretched
// beyond 8 : 1 are not camera pictures (the widest video format, 32 : 9, is
// 3.6 : 1) and are searched for no markers; the search copy then never exceeds
// 512 x 4096 pixels, about the work of a 1920 x 1080 frame. The test depends
// on the frame's size alone, so every other frame is searched exactly as
// before.
constexpr std::int64_t QR_MAX_ASPECT_RATIO = 8;

bool qr_search_affordable(cv::Size size) {
    const std::int64_t short_side = std::min(size.width, size.height);
    const std::int64_t long_side = std::max(size.width, size.height);
    return long_side <= QR_MAX_ASPECT_RATIO * short_side;
}

bool large_enough(const BBox& b) { return b.w >= 10 && b.h >= 10; }

// The leftmost and rightmost of the boxes; nothing for fewer than two.
MarkerSighting pair_of(std::vector<BBox> boxes) {
    if (boxes.size() < 2) return {};
    std::stable_sort(boxes.begin(), boxes.end(),
                     [](const BBox& a, const BBox& b) { return a.center_x() < b.center_x(); });
    return {boxes.front(), boxes.back()};
}

// A code has at least 21 modules across and a module needs a pixel, so a
// frame that cannot hold two codes of 21 pixels side by side shows no pair.
// OpenCV's QR search scales any frame to 512 pixels on its shorter side
// first, which makes a thumbnail cost as much as a camera frame.
constexpr int LEAST_CODE_PX = 21;

bool holds_two_codes(cv::Size size) {
    return std::max(size.width, size.height) >= 2 * LEAST_CODE_PX &&
           std::min(size.width, size.height) >= LEAST_CODE_PX;
}

// The search for small codes draws from a random generator of its own,
// started alike on every frame: its result then depends on the frame alone,
// and the generator of the QR step, which a frame pipeline carries from frame
// to frame on its second thread, sees the same draws whether frames overlap
// or not.
constexpr uint64 SMALL_CODE_SEARCH_SEED = 0x5eed5eed5eed5eedULL;

class OwnRandomGenerator {
  public:
    explicit OwnRandomGenerator(uint64 seed) : saved_(cv::theRNG().state) {
        cv::theRNG().state = seed;
    }
    ~OwnRandomGenerator() { cv::theRNG().state = saved_; }
    OwnRandomGenerator(const OwnRandomGenerator&) = delete;
    OwnRandomGenerator& operator=(const OwnRandomGenerator&) = delete;

  private:
    uint64 saved_;
};

// Waits for the side job of a frame on every way out of the frame step, so
// that the job never outlives the frame and the locals it writes to.
class SideJobGuard {
  public:
    explicit SideJobGuard(SideWorker* worker) : worker_(worker) {}
    ~SideJobGuard() {
        try {
            wait();
        } catch (...) {
            // Already leaving with an error of the frame step itself.
        }
    }
    SideJobGuard(const SideJobGuard&) = delete;
    SideJobGuard& operator=(const SideJobGuard&) = delete;

    void wait() {
        if (worker_) std::exchange(worker_, nullptr)->wait();
    }

  private:
    SideWorker* worker_;
};

}  // namespace

cv::Point2d unit_vector(double angle_deg) {
    const double rad = angle_deg * DEG_TO_RAD;
    double dx = std::cos(rad);
    double dy = std::sin(rad);
    if (dy < 0) {
        dx = -dx;
        dy = -dy;
    }
    return {dx, dy};
}

double folded_angle(cv::Point T, cv::Point I) {
    const double raw = std::atan2(I.y - T.y, I.x - T.x) * RAD_TO_DEG;
    const double a = raw < 0 ? std::abs(raw) : 180.0 - raw;
    return a > 90 ? 180.0 - a : a;
}

std::optional<cv::Point> extrapolate_tip(cv::Point T, cv::Point I, int insertion_mm,
                                         double mm_per_pixel) {
    if (insertion_mm <= 0) return std::nullopt;
    const double dx = I.x - T.x;
    const double dy = I.y - T.y;
    const double norm = std::sqrt(dx * dx + dy * dy);
    if (norm <= 0) return std::nullopt;
    const double n = insertion_mm / mm_per_pixel;
    return cv::Point(trunc_int(I.x + dx / norm * n), trunc_int(I.y + dy / norm * n));
}

// Any shaft length keeps the depths within int: lengths beyond a needle's are held at 10 m, and
// what is not a length (NaN, negative) measures as no shaft. Real lengths pass unchanged.
static double bounded_shaft_length(double mm) { return mm > 0.0 ? std::min(mm, 10'000.0) : 0.0; }

NeedleDetector::NeedleDetector(double shaft_length_mm, QRPairTracker::Clock clock,
                               Estimator estimator)
    : shaft_length_mm_(bounded_shaft_length(shaft_length_mm)),
      estimator_(estimator),
      qr_tracker_(3.0, 6, 0.2, 40, 2.0, clock) {
    if (estimator_ == Estimator::precise) {
        clock_ = clock ? clock : QRPairTracker::Clock(QRPairTracker::monotonic_seconds);
        precise_ = std::make_unique<PreciseEstimator>(std::move(clock));
    }
}

NeedleDetector::~NeedleDetector() = default;
NeedleDetector::NeedleDetector(NeedleDetector&&) noexcept = default;
NeedleDetector& NeedleDetector::operator=(NeedleDetector&&) noexcept = default;

void NeedleDetector::reset() {
    stab_top_.reset();
    stab_bottom_.reset();
    stab_insert_.reset();
    stab_in_.reset();
    stab_out_.reset();
    stab_angle_.reset();
    mm_per_pixel_ = 0.0;
    qr_tracker_.reset();
    last_plan_.reset();
    if (precise_) precise_->reset();
    small_code_backoff_.clear();
}

void NeedleDetector::set_lens_calibrations(std::vector<LensCalibration> calibrations) {
    if (precise_) precise_->set_lens_calibrations(std::move(calibrations));
}

void NeedleDetector::set_shaft_length(double length_mm) {
    shaft_length_mm_ = bounded_shaft_length(length_mm);
    reset();
}

DetectionResult NeedleDetector::process_frame(const cv::Mat& input) {
    const cv::Mat frame = as_bgr(input);
    if (precise_) return _measure_precise(frame, _find_markers(frame));

    // Once locked, the tracked pair rarely moves enough to change the region
    // from one frame to the next, so the last frame's region is measured on
    // the second core while this thread runs the QR step; that measurement
    // is used only when this frame's region and scale turn out exactly the
    // same, and is otherwise made again. The QR step stays on the calling
    // thread, whose random generator it draws from.
    std::optional<RegionFindings> guessed;
    std::optional<RegionPlan> guess;
    if (use_second_core_ && !frame.empty()) guess = last_plan_;
    if (guess && !side_) side_ = std::make_unique<SideWorker>();
    SideJobGuard side_job(guess ? side_.get() : nullptr);
    if (guess) {
        side_->start([&frame, &guessed, plan = *guess] { guessed = _inspect_region(frame, plan); });
    }

    const MarkerSighting markers = detect_qr_pair(frame);
    return _measure_after_markers(markers, [&](const RegionPlan& plan) {
        side_job.wait();
        const bool guessed_right = guess && *guess == plan && guessed;
        if (guess) ++(guessed_right ? region_guesses_.hits : region_guesses_.misses);
        return guessed_right ? std::move(*guessed) : _inspect_region(frame, plan);
    });
}

MarkerSighting NeedleDetector::detect_markers(const cv::Mat& frame) const {
    return _find_markers(as_bgr(frame));
}

DetectionResult NeedleDetector::process_frame(const cv::Mat& input, const MarkerSighting& markers) {
    const cv::Mat frame = as_bgr(input);
    if (precise_) return _measure_precise(frame, markers);
    return _measure_after_markers(
        markers, [&frame](const RegionPlan& plan) { return _inspect_region(frame, plan); });
}

template <class Inspect>
DetectionResult NeedleDetector::_measure_after_markers(const MarkerSighting& markers,
                                                       Inspect&& inspect) {
    DetectionResult result;
    const std::optional<std::pair<BBox, BBox>> pair = _track_markers(markers, result);
    if (!pair) return result;
    const auto& [L, R] = *pair;

    const double h_mean = (L.h + R.h) / 2.0;
    if (h_mean > 0) mm_per_pixel_ = DetectorConfig::QR_SIZE_MM / h_mean;

    const SearchRegion between = search_region(L, R);
    const RegionPlan plan{between.left, between.right, between.top, mm_per_pixel_};
    last_plan_ = plan;
    const RegionFindings region = inspect(plan);

    if (!region.roi_valid) {
        result.roi_valid = false;
        return result;
    }
    result.roi_valid = true;
    if (!region.surface_row) {
        result.surface_detected = false;
        return result;
    }
    const int s = *region.surface_row;
    result.surface_detected = true;
    const int surface_y = region.area.y + s;
    result.roi = std::array<int, 4>{region.area.x, region.area.y, region.area.x + region.area.width,
                                    surface_y};
    result.surface_y = surface_y;
    result.needle_detected = false;
    if (!region.needle) return result;
    return _smooth_needle(std::move(result), *region.needle, region.area.tl(), s);
}

std::optional<std::pair<BBox, BBox>> NeedleDetector::_track_markers(const MarkerSighting& markers,
                                                                    DetectionResult& result) {
    const TrackerUpdate tracked = qr_tracker_.update(markers.first, markers.second);
    if (!tracked.qr_ready) {
        result.qr_ready = false;
        return std::nullopt;
    }
    result.qr_detected = true;
    result.qr_l = *tracked.qr_l;
    result.qr_r = *tracked.qr_r;
    return std::pair{*tracked.qr_l, *tracked.qr_r};
}

DetectionResult NeedleDetector::_measure_precise(const cv::Mat& frame,
                                                 const MarkerSighting& markers) {
    DetectionResult result;
    const std::optional<std::pair<BBox, BBox>> pair =
        _track_markers(_complete_precise_sighting(frame, markers), result);
    if (!pair) return result;
    mm_per_pixel_ = precise_->measure(frame, pair->first, pair->second, shaft_length_mm_, result);
    return result;
}

NeedleDetector::RegionFindings NeedleDetector::_inspect_region(const cv::Mat& frame,
                                                               const RegionPlan& plan) {
    RegionFindings out;
    const auto [roi_left, roi_right, roi_top, mm_per_pixel] = plan;
    if (roi_left >= roi_right) return out;
    out.roi_valid = true;

    out.area = surface_band({roi_left, roi_right, roi_top}, frame.size());
    const int left = out.area.x;
    const int top = out.area.y;
    const int right = left + out.area.width;
    if (!out.area.empty()) {
        out.surface_row = detect_surface(mask_black_background_bgr(frame(out.area)));
    }
    // A surface on the band's first row leaves no rows above it to search.
    if (!out.surface_row || *out.surface_row == 0) return out;
    const int s = *out.surface_row;

    const cv::Rect region(left, top, right - left, s);
    const cv::Mat edges = preprocess_energy_hp(frame(region));
    const std::optional<NeedleLine> line = find_needle_line(edges);
    if (!line) return out;
    const auto [x1, y1, x2, y2] = std::array{(*line)[0], (*line)[1], (*line)[2], (*line)[3]};

    NeedleSighting needle;
    needle.top = refine_top(edges, *line, region.size());
    const double theta = std::atan2(y2 - y1, x2 - x1) * RAD_TO_DEG;
    const cv::Point estimated_bottom = _handle_bottom_at(needle.top, theta, mm_per_pixel);
    const JunctionResult junction = _junction_at(edges, estimated_bottom, theta, mm_per_pixel);
    needle.handle_bottom = junction.point.value_or(estimated_bottom);
    needle.corners = junction.corners;

    const double slope = std::tan(theta * DEG_TO_RAD);
    needle.insert_x = std::abs(slope) > DetectorConfig::LEVEL_SLOPE
                          ? needle.top.x + (s - needle.top.y) / slope
                          : needle.top.x;
    out.needle = needle;
    return out;
}

DetectionResult NeedleDetector::_smooth_needle(DetectionResult result, const NeedleSighting& needle,
                                               cv::Point offset, int s) {
    const cv::Point T = *stab_top_.update(needle.top + offset);
    const cv::Point B = *stab_bottom_.update(needle.handle_bottom + offset);
    const cv::Point I =
        *stab_insert_.update(cv::Point(trunc_int(needle.insert_x + offset.x), offset.y + s));

    const double handle_px = distance(T, B);
    if (handle_px > 0) mm_per_pixel_ = DetectorConfig::HANDLE_LEN_MM / handle_px;

    const double exposed = distance(B, I) * mm_per_pixel_ + DetectorConfig::EXPOSED_OFFSET_MM;
    const double insertion = std::max(0.0, shaft_length_mm_ - exposed);

    const double angle = folded_angle(T, I);

    const int insertion_mm = static_cast<int>(std::nearbyint(*stab_in_.update(insertion)));
    const int exposed_mm = static_cast<int>(std::nearbyint(*stab_out_.update(exposed)));
    const int angle_deg = static_cast<int>(std::nearbyint(*stab_angle_.update(angle)));

    // The scale here is the handle scale when a handle length was measured.
    const std::optional<cv::Point> tip = extrapolate_tip(T, I, insertion_mm, mm_per_pixel_);

    result.needle_detected = true;
    result.top = T;
    result.bottom = B;
    result.insert = I;
    result.needle_tip = tip;
    if (needle.corners) {
        std::array<cv::Point, 4> corners = *needle.corners;
        for (cv::Point& c : corners) c += offset;
        result.roi_corners = corners;
    }
    result.insertion_mm = insertion_mm;
    result.exposed_mm = exposed_mm;
    result.angle = angle_deg;
    result.raw_insertion_mm = insertion;
    result.raw_angle = angle;
    return result;
}

std::optional<EvaluationSummary> NeedleDetector::get_evaluation_result(
    const std::vector<DetectionResult>& measurements) {
    std::vector<double> depths;
    std::vector<double> angles;
    for (const DetectionResult& r : measurements) {
        if (!r.has_needle() || !r.raw_insertion_mm || !r.raw_angle) continue;
        // Only the precise estimator marks frames; the standard one's count.
        if (!r.reliable.value_or(true)) continue;
        depths.push_back(*r.raw_insertion_mm);
        angles.push_back(*r.raw_angle);
    }
    if (depths.empty()) return std::nullopt;
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
    };
    return EvaluationSummary{median(depths), median(angles)};
}

// ---------------------------------------------------------------- markers

MarkerSighting NeedleDetector::detect_qr_pair(const cv::Mat& frame) const {
    if (frame.empty() || !qr_search_affordable(frame.size())) return {};
    cv::Mat gray;
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    std::vector<BBox> boxes = _multi_code_boxes(gray);
    if (boxes.size() < 2) {
        if (const std::optional<BBox> b = _single_code_box(gray)) boxes.push_back(*b);
    }
    return pair_of(std::move(boxes));
}

// The boxes of at least 10 pixels that the several-code search gives.
std::vector<BBox> NeedleDetector::_multi_code_boxes(const cv::Mat& gray) const {
    std::vector<BBox> boxes;
    try {
        const std::vector<cv::Point2f> points = _multi_code_corners(gray);
        for (std::size_t i = 0; i + 4 <= points.size(); i += 4) {
            const BBox b = _bbox_from_points(&points[i]);
            if (large_enough(b)) boxes.push_back(b);
        }
    } catch (const cv::Exception&) {
        // A failing multi-code search costs this frame its multi-code boxes only.
    }
    return boxes;
}

std::optional<BBox> NeedleDetector::_single_code_box(const cv::Mat& gray) const {
    try {
        const std::vector<cv::Point2f> points = _single_code_corners(gray);
        if (points.size() < 4) return std::nullopt;
        const BBox b = _bbox_from_points(points.data());
        if (large_enough(b)) return b;
    } catch (const cv::Exception&) {
        // Same for the single-code search: the frame goes on without it.
    }
    return std::nullopt;
}

namespace {

bool has_area(const cv::Point2f* quad) {
    return cv::contourArea(std::vector<cv::Point2f>(quad, quad + 4)) > 0.0;
}

}  // namespace

// Corners of every code found, four per code, as detectAndDecodeMulti gives
// them; empty when it gives none or fails.
std::vector<cv::Point2f> NeedleDetector::_multi_code_corners(const cv::Mat& gray) const {
    std::vector<cv::Point2f> points;
    if (!detect_only_qr_) {
        CoutSilencer silence;
        std::vector<std::string> texts;
        if (!qr_.detectAndDecodeMulti(gray, texts, points)) points.clear();
        return points;
    }
    // detectAndDecodeMulti runs detectMulti and returns its corners unchanged;
    // its decode stage then asserts on an empty list or a list without a code
    // of positive area, which the literal call reports as an error.
    if (!qr_.detectMulti(gray, points) || points.empty() || points.size() % 4 != 0) return {};
    for (std::size_t i = 0; i < points.size(); i += 4) {
        if (has_area(&points[i])) return points;
    }
    return {};
}

// The four corners of one code as detectAndDecode gives them, or empty.
std::vector<cv::Point2f> NeedleDetector::_single_code_corners(const cv::Mat& gray) const {
    std::vector<cv::Point2f> points;
    if (!detect_only_qr_) {
        CoutSilencer silence;
        qr_.detectAndDecode(gray, points);
        return points;
    }
    // detectAndDecode runs detect, then decode, which refuses (with an error)
    // anything but four corners enclosing a positive area.
    if (!qr_.detect(gray, points) || points.size() != 4 || !has_area(points.data())) return {};
    return points;
}

namespace {

// OpenCV's QR search works on a copy whose shorter side is 512 pixels; a
// 1280 x 720 frame is shrunk to 0.71 of its size, and a 35 mm code at
// 2.5 px/mm keeps modules of about 3 pixels, which blur and noise then merge.
// Searched in square tiles 384 pixels wide, the same search enlarges the
// picture by 4/3 instead, so the finder patterns' 1:1:3:1:1 runs span several
// pixels each, and a tile holds one code or part of one, which the one-code
// search finds more reliably than the several-code search finds a pair. The
// tiles overlap by half, so every code up to 192 pixels high lies whole in one
// of them; larger codes keep modules of 5 pixels or more in the whole frame's
// search and need no tiles.
constexpr int SMALL_CODE_TILE = 384;
// The tiles' number grows with the frame's area; beyond a 1920 x 1080 frame
// (45 tiles) they are not tried.
constexpr std::int64_t SMALL_CODE_MAX_PIXELS = std::int64_t{1920} * 1080;
// How much a region is enlarged before OpenCV's search shrinks it back (see
// _code_in).
constexpr double SMOOTHING_ENLARGEMENT = 2.0;

// A code's box drawn round its ink: the rows and columns where the dark
// modules begin and end. The code's outermost rows and columns each cross
// one or two finder patterns, 7 modules of ink in at most 41, while the
// quiet zone about them holds none; isolated noisy pixels are taken out
// first. `rough` may reach a few pixels past the code or fall short of it.
std::optional<BBox> ink_box(const cv::Mat& gray, const BBox& rough) {
    const int grow = std::max(2, rough.h / 20);
    const cv::Rect area =
        cv::Rect(rough.x - grow, rough.y - grow, rough.w + 2 * grow, rough.h + 2 * grow) &
        cv::Rect(0, 0, gray.cols, gray.rows);
    if (area.width < 10 || area.height < 10) return std::nullopt;
    cv::Mat ink;
    cv::medianBlur(gray(area), ink, 3);
    cv::threshold(ink, ink, 0, 1, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    cv::Mat rows, cols;
    cv::reduce(ink, rows, 1, cv::REDUCE_SUM, CV_32S);
    cv::reduce(ink, cols, 0, cv::REDUCE_SUM, CV_32S);
    // A tenth of the side: below the 7-in-41 of a finder's edge, above what
    // noise leaves after the median.
    auto extent = [](const cv::Mat& sums, int length, int across) -> std::optional<cv::Vec2i> {
        const int least = std::max(2, across / 10);
        int first = -1, last = -1;
        for (int i = 0; i < length; ++i) {
            if (sums.at<int>(i) < least) continue;
            if (first < 0) first = i;
            last = i;
        }
        if (first < 0) return std::nullopt;
        return cv::Vec2i(first, last);
    };
    const std::optional<cv::Vec2i> ys = extent(rows, area.height, area.width);
    const std::optional<cv::Vec2i> xs = extent(cols.t(), area.width, area.height);
    if (!ys || !xs) return std::nullopt;
    return BBox{area.x + (*xs)[0], area.y + (*ys)[0], (*xs)[1] - (*xs)[0] + 1,
                (*ys)[1] - (*ys)[0] + 1};
}

// Start positions of tiles that cover `length` pixels, overlapping by half.
std::vector<int> tile_starts(int length) {
    std::vector<int> starts;
    const int window = SMALL_CODE_TILE;
    const int step = window / 2;
    for (int p = 0;; p += step) {
        starts.push_back(std::min(p, length - window));
        if (starts.back() + window >= length) break;
    }
    return starts;
}

// Two boxes on one code overlap by most of the smaller one; two markers
// standing apart do not overlap at all.
bool same_code(const BBox& a, const BBox& b) {
    const cv::Rect ra(a.x, a.y, a.w, a.h);
    const cv::Rect rb(b.x, b.y, b.w, b.h);
    const double common = (ra & rb).area();
    return common > 0.5 * std::min(ra.area(), rb.area());
}

// A printed square seen about face-on: a box far from square is no code.
bool code_shaped(const BBox& b) {
    return b.w >= 10 && b.h >= 10 && b.w <= 2 * b.h && b.h <= 2 * b.w;
}

}  // namespace

MarkerSighting NeedleDetector::_find_markers(const cv::Mat& frame) const {
    if (!precise_) return detect_qr_pair(frame);
    if (frame.empty() || !qr_search_affordable(frame.size()) || !holds_two_codes(frame.size())) {
        return {};
    }
    cv::Mat gray;
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    std::vector<BBox> boxes = _multi_code_boxes(gray);
    if (boxes.size() == 1) return {boxes.front(), std::nullopt};
    return pair_of(std::move(boxes));
}

MarkerSighting NeedleDetector::_complete_precise_sighting(const cv::Mat& frame,
                                                          const MarkerSighting& seen) {
    // The usual pair passes untouched, so a frame whose codes the whole
    // frame's search finds costs no more than with the standard estimator.
    const bool both = seen.first && seen.second;
    if (both && !same_code(*seen.first, *seen.second)) {
        small_code_backoff_.saw_codes();
        return seen;
    }
    // Without the search the frame gives what a search finding nothing would.
    const MarkerSighting nothing_more = both ? seen : MarkerSighting{};
    if (frame.empty() || !qr_search_affordable(frame.size()) || !holds_two_codes(frame.size())) {
        return nothing_more;
    }
    const double started = clock_();
    if (!small_code_backoff_.due(started)) return nothing_more;
    ++small_code_searches_;
    SmallCodeSearch search = _search_small_codes(frame, seen);
    if (search.saw_code) {
        small_code_backoff_.saw_codes();
    } else {
        small_code_backoff_.found_nothing(started, clock_());
    }
    return std::move(search.markers);
}

NeedleDetector::SmallCodeSearch NeedleDetector::_search_small_codes(
    const cv::Mat& frame, const MarkerSighting& seen) const {
    const OwnRandomGenerator own_generator(SMALL_CODE_SEARCH_SEED);
    cv::Mat gray;
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    SmallCodeSearch out;
    auto is_code = [&gray](const BBox& b) { return measure_code_scale(gray, b).has_value(); };

    // OpenCV's search costs up to half a second on a frame of sensor noise,
    // whose finder-like spots it must try to group; the screen tells in a few
    // milliseconds where finder patterns stand at all, and neither the whole
    // frame nor a tile without them is searched.
    const FinderScreen screen(gray);
    const cv::Rect whole(0, 0, gray.cols, gray.rows);

    // What the standard estimator's QR step does after the several-code search.
    std::vector<BBox> boxes;
    if (seen.first) boxes.push_back(*seen.first);
    if (seen.second) boxes.push_back(*seen.second);
    if (boxes.size() < 2 && screen.may_hold_code(whole)) {
        if (const std::optional<BBox> b = _single_code_box(gray)) boxes.push_back(*b);
    }
    for (const BBox& b : boxes) out.saw_code = out.saw_code || is_code(b);
    const MarkerSighting found = pair_of(boxes);
    out.markers = found;
    if (found.first && !same_code(*found.first, *found.second)) return out;

    // One code known: the other is looked for alone where it must stand,
    // which costs two searches instead of a whole frame of tiles.
    const std::optional<BBox> known =
        boxes.empty() ? std::nullopt : std::optional<BBox>(boxes.front());
    if (known && is_code(*known)) {
        if (const std::optional<BBox> other = _search_other_code(gray, *known, &screen)) {
            out.saw_code = true;
            out.markers = pair_of({*known, *other});
            return out;
        }
    }

    // A wide lens stretches and shears the codes near the frame's edges until
    // OpenCV's searches pass over them, while their finders still stand
    // plainly; when those searches leave the pair incomplete, the outlines
    // the screen draws round such finders are read as codes.
    const auto with_outlines = [&](std::vector<BBox> codes) {
        std::erase_if(codes, [&](const BBox& b) { return !is_code(b); });
        for (const cv::Rect& r : screen.code_outlines(whole)) {
            const BBox b{r.x, r.y, r.width, r.height};
            if (!code_shaped(b) || std::any_of(codes.begin(), codes.end(),
                                               [&b](const BBox& c) { return same_code(b, c); })) {
                continue;
            }
            if (is_code(b)) codes.push_back(b);
        }
        if (!codes.empty()) out.saw_code = true;
        return codes;
    };
    const auto from_outlines = [&](std::vector<BBox> codes) {
        codes = with_outlines(std::move(codes));
        if (codes.size() >= 2) out.markers = pair_of(std::move(codes));
        return out;
    };

    if (std::min(frame.cols, frame.rows) <= SMALL_CODE_TILE) return from_outlines(boxes);
    if (std::int64_t{frame.cols} * frame.rows > SMALL_CODE_MAX_PIXELS) return from_outlines(boxes);
    std::vector<BBox> codes;
    auto add = [&codes](const BBox& b) {
        if (!code_shaped(b)) return;
        for (const BBox& c : codes) {
            if (same_code(b, c)) return;
        }
        codes.push_back(b);
    };
    if (found.first) add(*found.first);
    if (found.second) add(*found.second);
    // The tiles as they are first; only when they show no code at all are
    // they smoothed, which costs twice the search again. One code found is
    // enough to look for the other, smoothed, where it must stand.
    for (const CodeLook look : {CodeLook::as_is, CodeLook::smoothed}) {
        if (!codes.empty()) break;
        for (const int y : tile_starts(gray.rows)) {
            for (const int x : tile_starts(gray.cols)) {
                const cv::Rect tile(x, y, SMALL_CODE_TILE, SMALL_CODE_TILE);
                if (!screen.may_hold_code(tile)) continue;
                // A tile of texture can pass for a code; three finder patterns
                // where the code's corners should be cannot.
                if (const std::optional<BBox> b = _code_in(gray, tile, is_code, look)) {
                    out.saw_code = true;
                    add(*b);
                }
            }
        }
    }
    // Two codes in one tile, or one of them cut by every tile, leave the
    // search with one: the other stands beside it.
    if (codes.size() == 1) {
        if (const std::optional<BBox> other = _search_other_code(gray, codes.front(), &screen)) {
            add(*other);
        }
    }
    if (codes.size() < 2) return from_outlines(codes);
    // The tiles and the search beside a code keep only boxes that read; one
    // from the whole frame's search may not, when it holds a code the lens
    // stretched and OpenCV's corners made a box wider than the code. The
    // screen's outline round that code's finders stands in where it reads.
    if (!std::all_of(codes.begin(), codes.end(), is_code)) {
        std::vector<BBox> readable = with_outlines(codes);
        if (readable.size() >= 2) {
            out.markers = pair_of(std::move(readable));
            return out;
        }
    }
    std::stable_sort(codes.begin(), codes.end(),
                     [](const BBox& a, const BBox& b) { return a.center_x() < b.center_x(); });
    out.markers = {codes.front(), codes.back()};
    return out;
}

std::optional<BBox> NeedleDetector::_search_other_code(const cv::Mat& gray, const BBox& found,
                                                       const FinderScreen* screen) const {
    // The cards stand level with each other on the block and the codes are
    // printed alike, so the other code lies beside the found one at about its
    // height and size: within a band of rows a code's height above and below
    // it, on either side. A narrow band keeps its modules large in OpenCV's
    // search, where the whole frame would be shrunk.
    const cv::Rect frame_rect(0, 0, gray.cols, gray.rows);
    const int y0 = found.y - found.h;
    const int y1 = found.y + 2 * found.h;
    const cv::Rect sides[] = {cv::Rect(0, y0, found.x, y1 - y0) & frame_rect,
                              cv::Rect(found.x + found.w, y0, gray.cols, y1 - y0) & frame_rect};
    // Seen from an angle the far code looks smaller, never half the size.
    auto is_other = [&](const BBox& b) {
        return b.h > found.h / 2 && b.h < 2 * found.h && !same_code(b, found) &&
               measure_code_scale(gray, b).has_value();
    };
    for (const cv::Rect& side : sides) {
        if (side.width < found.w || side.height < found.h) continue;
        if (screen && !screen->may_hold_code(side)) continue;
        for (const CodeLook look : {CodeLook::as_is, CodeLook::smoothed}) {
            if (const std::optional<BBox> b = _code_in(gray, side, is_other, look)) return b;
        }
    }
    return std::nullopt;
}

std::optional<BBox> NeedleDetector::_code_in(const cv::Mat& gray, const cv::Rect& area,
                                             const std::function<bool(const BBox&)>& accept,
                                             CodeLook look) const {
    // OpenCV reads the finder patterns' 1:1:3:1:1 runs off a thresholded copy
    // at its own working size; on a webcam's modules of about 3 pixels the
    // sensor's noise and the JPEG's blocks break those runs. The copy enlarged
    // twice over (cubic) is brought back to the working size by OpenCV's
    // area-averaging reduction, which evens out the noise pixel by pixel
    // while the modules' edges stay where they are.
    const auto try_image = [&](const cv::Mat& image, double factor) -> std::optional<BBox> {
        std::vector<cv::Point2f> points;
        try {
            points = _single_code_corners(image);
        } catch (const cv::Exception&) {
            return std::nullopt;  // that area's search only is lost
        }
        if (points.size() < 4) return std::nullopt;
        for (cv::Point2f& p : points) p /= static_cast<float>(factor);
        BBox b = _bbox_from_points(points.data());
        b.x += area.x;
        b.y += area.y;
        if (!code_shaped(b)) return std::nullopt;
        if (accept(b)) return b;
        // OpenCV's corners can take in a pixel or more of the quiet zone, and
        // the finders then sit off where the box puts them.
        const std::optional<BBox> tight = ink_box(gray, b);
        if (tight && code_shaped(*tight) && accept(*tight)) return tight;
        return std::nullopt;
    };
    ++small_code_regions_;
    const cv::Mat region = gray(area);
    if (look == CodeLook::as_is) return try_image(region, 1.0);
    cv::Mat enlarged;
    cv::resize(region, enlarged, cv::Size(), SMOOTHING_ENLARGEMENT, SMOOTHING_ENLARGEMENT,
               cv::INTER_CUBIC);
    if (const std::optional<BBox> b = try_image(enlarged, SMOOTHING_ENLARGEMENT)) return b;
    // A 3 x 3 median takes out single noisy pixels and keeps the edges of
    // modules three pixels wide, where the averaging above lets the noise's
    // outliers through.
    cv::Mat median;
    cv::medianBlur(region, median, 3);
    return try_image(median, 1.0);
}

bool NeedleDetector::qr_decoder_missing() {
    static const bool missing = [] {
#if CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR == 6
        // The probe's detection draws from OpenCV's random generator, as
        // every QR detection does; put it back so that the frames measured
        // afterwards see the same sequence as without the probe.
        const uint64 rng_state = cv::theRNG().state;
        bool no_decoder = false;
        try {
            cv::Mat code;
            cv::QRCodeEncoder::create()->encode("ORVELIN", code);
            cv::Mat padded;
            cv::copyMakeBorder(code, padded, 4, 4, 4, 4, cv::BORDER_CONSTANT, 255);
            cv::Mat big;
            cv::resize(padded, big, cv::Size(), 8, 8, cv::INTER_NEAREST);
            CoutSilencer silence;
            cv::QRCodeDetector qr;
            std::vector<cv::Point2f> points;
            const std::string text = qr.detectAndDecode(big, points);
            no_decoder = points.size() == 4 && text.empty();
        } catch (const cv::Exception&) {
            no_decoder = false;
        }
        cv::theRNG().state = rng_state;
        return no_decoder;
#else
        // The equivalence was established on OpenCV 4.6's own source only.
        return false;
#endif
    }();
    return missing;
}

BBox NeedleDetector::_bbox_from_points(const cv::Point2f* pts) {
    float min_x = pts[0].x, max_x = pts[0].x, min_y = pts[0].y, max_y = pts[0].y;
    for (int i = 1; i < 4; ++i) {
        min_x = std::min(min_x, pts[i].x);
        max_x = std::max(max_x, pts[i].x);
        min_y = std::min(min_y, pts[i].y);
        max_y = std::max(max_y, pts[i].y);
    }
    const int x = static_cast<int>(std::floor(min_x));
    const int y = static_cast<int>(std::floor(min_y));
    const int right = static_cast<int>(std::ceil(max_x));
    const int bottom = static_cast<int>(std::ceil(max_y));
    return {x, y, right - x, bottom - y};
}

// ---------------------------------------------------------------- surface

cv::Mat NeedleDetector::mask_black_background_bgr(const cv::Mat& bgr) {
    cv::Mat hsv;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    cv::Mat channels[3];
    cv::split(hsv, channels);
    cv::Mat mask = (channels[1] < 80) & (channels[2] < 80);
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(9, 9));
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, kernel, cv::Point(-1, -1), 1);
    cv::dilate(mask, mask, kernel, cv::Point(-1, -1), 1);
    cv::Mat masked = bgr.clone();
    masked.setTo(cv::Scalar(0, 0, 0), mask);
    cv::Mat gray;
    cv::cvtColor(masked, gray, cv::COLOR_BGR2GRAY);
    return gray;
}

std::optional<int> NeedleDetector::detect_surface(const cv::Mat& gray_roi) {
    const int h = gray_roi.rows;
    const int w = gray_roi.cols;
    const int c0 = std::max(0, w / 2 - 20);
    const int c1 = std::min(w, w / 2 + 20);
    if (h < 2 || c0 >= c1) return std::nullopt;

    std::vector<double> m(h);
    for (int r = 0; r < h; ++r) {
        const uchar* row = gray_roi.ptr<uchar>(r);
        long sum = 0;
        for (int c = c0; c < c1; ++c) sum += row[c];
        m[r] = static_cast<double>(sum) / (c1 - c0);
    }
    int s = 0;
    double best = m[1] - m[0];
    for (int r = 1; r < h - 1; ++r) {
        const double d = m[r + 1] - m[r];
        if (d > best) {
            best = d;
            s = r;
        }
    }
    if (m[s + 1] > 60) return s;
    return std::nullopt;
}

// ---------------------------------------------------------------- edges

namespace {

// Stretches to 0..255 like OpenCV's min-max normalisation, then truncates to
// 8 bits (OpenCV's own conversion would round).
cv::Mat normalize_truncated(const cv::Mat& src32f) {
    cv::Mat stretched;
    cv::normalize(src32f, stretched, 0, 255, cv::NORM_MINMAX);
    cv::Mat out(src32f.size(), CV_8UC1);
    for (int r = 0; r < stretched.rows; ++r) {
        const float* in = stretched.ptr<float>(r);
        uchar* o = out.ptr<uchar>(r);
        for (int c = 0; c < stretched.cols; ++c) o[c] = static_cast<uchar>(static_cast<int>(in[c]));
    }
    return out;
}

cv::Mat close_3x3(const cv::Mat& edges) {
    cv::Mat closed;
    cv::morphologyEx(edges, closed, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    return closed;
}

}  // namespace

cv::Mat NeedleDetector::preprocess_energy_hp(const cv::Mat& roi_bgr, double sigma, int canny1,
                                             int canny2) {
    cv::Mat energy(roi_bgr.size(), CV_32FC1);
    for (int r = 0; r < roi_bgr.rows; ++r) {
        const cv::Vec3b* in = roi_bgr.ptr<cv::Vec3b>(r);
        float* e = energy.ptr<float>(r);
        for (int c = 0; c < roi_bgr.cols; ++c) {
            const float b = in[c][0], g = in[c][1], rr = in[c][2];
            e[c] = b * b + g * g + rr * rr;  // exact: below 2^24
        }
    }
    const cv::Mat energy8 = normalize_truncated(energy);
    cv::Mat background;
    cv::GaussianBlur(energy8, background, cv::Size(0, 0), sigma, sigma);
    cv::Mat high_pass;
    cv::subtract(energy8, background, high_pass);
    cv::normalize(high_pass, high_pass, 0, 255, cv::NORM_MINMAX);
    cv::Mat edges;
    cv::Canny(high_pass, edges, canny1, canny2);
    return close_3x3(edges);
}

cv::Mat NeedleDetector::preprocess(const cv::Mat& gray) {
    cv::Mat blurred;
    cv::GaussianBlur(gray, blurred, cv::Size(3, 3), 0);
    cv::Mat background;
    cv::GaussianBlur(blurred, background, cv::Size(0, 0), 25, 25);
    cv::Mat high_pass;
    cv::subtract(blurred, background, high_pass);
    cv::normalize(high_pass, high_pass, 0, 255, cv::NORM_MINMAX);
    cv::Mat edges;
    cv::Canny(high_pass, edges, 20, 80);
    return close_3x3(edges);
}

// ---------------------------------------------------------------- needle

std::optional<NeedleLine> NeedleDetector::find_needle_line(const cv::Mat& edges) {
    std::vector<cv::Vec4i> segments;
    cv::HoughLinesP(edges, segments, 1, CV_PI / 180, 30, 40, 20);
    return _pick_needle_line(segments);
}

std::optional<NeedleLine> NeedleDetector::_pick_needle_line(
    const std::vector<cv::Vec4i>& segments) {
    std::optional<NeedleLine> best;
    double best_len = -1.0;
    for (const cv::Vec4i& seg : segments) {
        const double dx = seg[2] - seg[0];
        const double dy = seg[3] - seg[1];
        const double a = std::atan2(dy, dx) * RAD_TO_DEG;
        // Segments within 15 degrees of the horizontal are never the needle.
        if (std::abs(a) < 15 || std::abs(std::abs(a) - 180) < 15) continue;
        const double len = std::sqrt(dx * dx + dy * dy);
        if (len > best_len) {
            best_len = len;
            best = seg;
        }
    }
    return best;
}

cv::Point NeedleDetector::refine_top(const cv::Mat& edges, const NeedleLine& line,
                                     cv::Size roi_size) {
    const int W = roi_size.width;
    const int H = roi_size.height;
    const cv::Point p1(line[0], line[1]);
    const cv::Point p2(line[2], line[3]);
    const cv::Point start = p1.y < p2.y ? p1 : p2;
    const cv::Point base = p1.y < p2.y ? p2 : p1;
    if (start == base) return start;

    const double vx = start.x - base.x;
    const double vy = start.y - base.y;
    const double norm = std::sqrt(vx * vx + vy * vy);
    const double ux = vx / norm;
    const double uy = vy / norm;

    cv::Point found = start;
    int gap = 0;
    for (int i = 0; i < 150; i += 2) {
        const cv::Point c(trunc_int(start.x + ux * i), trunc_int(start.y + uy * i));
        if (c.x < 0 || c.x >= W || c.y < 0 || c.y >= H) break;
        const int x0 = std::max(0, c.x - 8), x1 = std::min(W, c.x + 8);
        const int y0 = std::max(0, c.y - 8), y1 = std::min(H, c.y + 8);
        if (cv::countNonZero(edges(cv::Rect(x0, y0, x1 - x0, y1 - y0))) >= 2) {
            found = c;
            gap = 0;
        } else {
            gap += 2;
        }
        if (gap > 20) break;
    }
    return found;
}

cv::Point NeedleDetector::calc_handle_bottom(cv::Point top, double angle_deg) const {
    return _handle_bottom_at(top, angle_deg, mm_per_pixel_);
}

JunctionResult NeedleDetector::detect_junction(const cv::Mat& edges, cv::Point estimated_bottom,
                                               double angle_deg) const {
    return _junction_at(edges, estimated_bottom, angle_deg, mm_per_pixel_);
}

cv::Point NeedleDetector::_handle_bottom_at(cv::Point top, double angle_deg, double mm_per_pixel) {
    if (mm_per_pixel == 0) return top;
    const double n = DetectorConfig::HANDLE_LEN_MM / mm_per_pixel;
    const cv::Point2d d = unit_vector(angle_deg);
    return {trunc_int(top.x + d.x * n), trunc_int(top.y + d.y * n)};
}

JunctionResult NeedleDetector::_junction_at(const cv::Mat& edges, cv::Point estimated_bottom,
                                            double angle_deg, double mm_per_pixel) {
    if (mm_per_pixel == 0) return {};
    const int W = edges.cols;
    const int H = edges.rows;
    const int start = trunc_int(-5.0 / mm_per_pixel);
    const int end = trunc_int(20.0 / mm_per_pixel);
    const cv::Point2d d = unit_vector(angle_deg);
    const cv::Point2d p(-d.y, d.x);
    constexpr int HALF_WIDTH = 30;
    JunctionResult out;
    out.corners = _calc_roi_corners(estimated_bottom.x, estimated_bottom.y, d.x, d.y, p.x, p.y,
                                    start, end, HALF_WIDTH);

    std::vector<int> widths;
    std::vector<cv::Point2d> points;
    for (int i = start; i < end; ++i) {
        const double cx = estimated_bottom.x + d.x * i;
        const double cy = estimated_bottom.y + d.y * i;
        if (cx < 0 || cx >= W || cy < 0 || cy >= H) continue;
        std::optional<int> left;
        int right = 0;
        for (int k = -HALF_WIDTH; k <= HALF_WIDTH; ++k) {
            const int qx = trunc_int(cx + p.x * k);
            const int qy = trunc_int(cy + p.y * k);
            if (qx < 0 || qx >= W || qy < 0 || qy >= H) continue;
            if (edges.at<uchar>(qy, qx) > 0) {
                if (!left) left = k;
                right = k;
            }
        }
        widths.push_back(left ? right - *left : 0);
        points.emplace_back(cx, cy);
    }

    const std::optional<int> index = _pick_junction(widths);
    if (!index) return out;
    out.point = cv::Point(trunc_int(points[*index].x), trunc_int(points[*index].y));
    return out;
}

std::optional<int> NeedleDetector::_pick_junction(const std::vector<int>& widths) {
    const int n = static_cast<int>(widths.size());
    if (n < 5) return std::nullopt;
    // Widths beyond either end count as 0, pulling the two outer values down.
    std::vector<double> smooth(n);
    for (int j = 0; j < n; ++j) {
        int sum = 0;
        for (int k = j - 2; k <= j + 2; ++k) {
            if (k >= 0 && k < n) sum += widths[k];
        }
        smooth[j] = sum / 5.0;
    }
    const int head = std::max(3, n / 2);
    const double handle_width = *std::max_element(smooth.begin(), smooth.begin() + head);
    if (handle_width < 3) return std::nullopt;
    const double threshold = DetectorConfig::JUNCTION_THRESHOLD_RATIO * handle_width;

    // Runs cannot overlap, so the last run long enough always scores highest
    // (first index + half its length) and is the one taken.
    std::optional<int> best_run;
    for (int j = 0; j < n;) {
        if (smooth[j] >= threshold) {
            ++j;
            continue;
        }
        const int first = j;
        while (j < n && smooth[j] < threshold) ++j;
        if (j - first >= DetectorConfig::JUNCTION_MIN_CONSECUTIVE) best_run = first;
    }
    if (best_run) return best_run;
    return static_cast<int>(std::min_element(smooth.begin(), smooth.end()) - smooth.begin());
}

std::array<cv::Point, 4> NeedleDetector::_calc_roi_corners(double cx, double cy, double dx,
                                                           double dy, double pdx, double pdy,
                                                           int start, int end, int width) {
    const double sx = cx + dx * start, sy = cy + dy * start;
    const double fx = cx + dx * end, fy = cy + dy * end;
    const double px = pdx * width, py = pdy * width;
    return {cv::Point(trunc_int(sx + px), trunc_int(sy + py)),
            cv::Point(trunc_int(sx - px), trunc_int(sy - py)),
            cv::Point(trunc_int(fx - px), trunc_int(fy - py)),
            cv::Point(trunc_int(fx + px), trunc_int(fy + py))};
}
