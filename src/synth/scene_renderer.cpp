#include "synth/scene_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include <opencv2/objdetect.hpp>
#include "synth/seeded_bits.h"

#include "synth/scene_layout.h"

namespace {

// Colours in blue-green-red order. The background stays well inside the
// engine's "dark and colourless" test (saturation and value below 80) even
// at the brightest end of the lighting gradient.
const cv::Vec3d BACKGROUND(40.0, 39.0, 37.0);
const cv::Vec3d SILICONE(150.0, 175.0, 205.0);
const cv::Vec3d PAPER(228.0, 232.0, 235.0);
const cv::Vec3d INK(30.0, 30.0, 32.0);
const cv::Vec3d STEEL_HANDLE(205.0, 208.0, 212.0);
const cv::Vec3d COPPER_HANDLE(70.0, 125.0, 195.0);

// Silicone is lit from above: its front face darkens by this fraction over
// 200 rows below the surface.
constexpr double SILICONE_FALLOFF = 0.15;
constexpr int NOISE_MARGIN = 64;
// Share of the sensor noise's spread that differs between colour channels.
constexpr double CHROMA_NOISE = 0.3;
constexpr int SUPERSAMPLE = 8;
// The shaft continues this far into the silicone, where it is hidden, so
// that its end never shows through the blurred surface edge.
constexpr double HIDDEN_SHAFT_PX = 8.0;

// Uniform in [low, high], from 64 random bits; the tiny modulo bias does not
// matter for jitter.
int uniform_int(std::uint64_t& state, int low, int high) {
    const auto span = static_cast<std::uint64_t>(high - low + 1);
    return low + static_cast<int>(splitmix64(state) % span);
}

double normal_cdf(double z) { return 0.5 * std::erfc(-z / std::numbers::sqrt2); }

// Fraction of a pixel covered by the interval [low, high] of a coordinate
// after blurring with sigma.
double coverage(double value, double low, double high, double sigma) {
    return normal_cdf((value - low) / sigma) - normal_cdf((value - high) / sigma);
}

cv::Mat encode_code(const std::string& text) {
    cv::Mat modules;
    cv::QRCodeEncoder::Params settings;
    settings.version = 1;
    settings.correction_level = cv::QRCodeEncoder::CORRECT_LEVEL_M;
    cv::QRCodeEncoder::create(settings)->encode(text, modules);
    if (modules.rows != SceneLayout::CARD_MODULES || modules.cols != SceneLayout::CARD_MODULES) {
        throw std::logic_error("unexpected QR code size for marker text " + text);
    }
    return modules;
}

}  // namespace

int scene_marker_top_y(const SceneParams& params) { return SceneLayout::of(params).marker_top_y; }

SceneRenderer::SceneRenderer(SceneParams params) : params_(std::move(params)) {
    if (const auto error = validate_scene_params(params_)) {
        throw std::invalid_argument(*error);
    }
    _build_static();
    _build_markers();
    _build_noise();
}

double SceneRenderer::_gain(double x, double y) const {
    const double g = params_.lighting_gradient;
    return 1.0 + g * ((x + 0.5) / params_.width - 0.5) +
           0.5 * g * ((y + 0.5) / params_.height - 0.5);
}

void SceneRenderer::_build_static() {
    cv::Mat layer(params_.height, params_.width, CV_8UC3);
    for (int y = 0; y < params_.height; ++y) {
        auto* row = layer.ptr<cv::Vec3b>(y);
        const bool silicone = y > params_.surface_y;
        const double shade =
            silicone ? 1.0 - SILICONE_FALLOFF * std::min(1.0, (y - params_.surface_y) / 200.0)
                     : 1.0;
        const cv::Vec3d base = (silicone ? SILICONE : BACKGROUND) * shade;
        for (int x = 0; x < params_.width; ++x) {
            const double gain = _gain(x, y);
            for (int c = 0; c < 3; ++c) row[x][c] = cv::saturate_cast<uchar>(base[c] * gain);
        }
    }
    if (params_.blur_sigma > 0) {
        cv::GaussianBlur(layer, layer, cv::Size(0, 0), params_.blur_sigma);
    }
    static_layer_ = layer;
}

void SceneRenderer::_build_markers() {
    const SceneLayout layout = SceneLayout::of(params_);
    const std::array<std::string, 2> texts = {"ORVELIN-L", "ORVELIN-R"};
    // The blur spreads the card's edges; keep enough background around it.
    const int margin = static_cast<int>(std::ceil(3.0 * params_.blur_sigma)) + 1;
    for (int i = 0; i < 2; ++i) {
        // Supersample the module grid and shrink it by area averaging so that
        // a module edge between pixels gives an honest grey, as a camera sees.
        const cv::Mat modules = encode_code(texts[i]);
        cv::Mat fine;
        cv::resize(modules, fine, cv::Size(), SUPERSAMPLE, SUPERSAMPLE, cv::INTER_NEAREST);
        cv::Mat card_grey;
        cv::resize(fine, card_grey, cv::Size(layout.card_size, layout.card_size), 0, 0,
                   cv::INTER_AREA);

        const cv::Point origin = layout.card_origin[i];
        const cv::Rect patch_rect(origin.x - margin, origin.y - margin,
                                  layout.card_size + 2 * margin, layout.card_size + 2 * margin);
        const cv::Rect frame_rect(0, 0, params_.width, params_.height);
        const cv::Rect inside = patch_rect & frame_rect;
        cv::Mat patch(patch_rect.size(), CV_8UC3, cv::Scalar::all(0));
        static_layer_(inside).copyTo(patch(inside - patch_rect.tl()));
        for (int y = 0; y < layout.card_size; ++y) {
            const auto* src = card_grey.ptr<uchar>(y);
            auto* dst = patch.ptr<cv::Vec3b>(y + margin) + margin;
            for (int x = 0; x < layout.card_size; ++x) {
                const double white = src[x] / 255.0;
                const double gain = _gain(origin.x + x, origin.y + y);
                for (int c = 0; c < 3; ++c) {
                    dst[x][c] =
                        cv::saturate_cast<uchar>((INK[c] + (PAPER[c] - INK[c]) * white) * gain);
                }
            }
        }
        if (params_.blur_sigma > 0) {
            cv::GaussianBlur(patch, patch, cv::Size(0, 0), params_.blur_sigma);
        }
        markers_[i] = Marker{patch, patch_rect.tl(), layout.code_box[i]};
    }
}

void SceneRenderer::_build_noise() {
    if (params_.noise_sigma <= 0) return;
    const cv::Size size(params_.width + NOISE_MARGIN, params_.height + NOISE_MARGIN);
    // OpenCV's generator gives the same numbers for the same seed everywhere.
    cv::RNG rng(params_.seed ^ 0x5DEECE66DULL);
    // Mostly brightness noise with a little colour noise: independent noise
    // per channel would give dark pixels strong random colours, which a
    // camera's processing does not. Whole grey levels are all an 8-bit frame
    // can show anyway, so the noise is drawn as 16-bit integers.
    const double grey_sigma = params_.noise_sigma * std::sqrt(1.0 - CHROMA_NOISE * CHROMA_NOISE);
    const double chroma_sigma = params_.noise_sigma * CHROMA_NOISE;
    cv::Mat grey(size, CV_16SC1);
    rng.fill(grey, cv::RNG::NORMAL, 0.0, grey_sigma);
    cv::Mat noise(size, CV_16SC3);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, chroma_sigma);
    cv::Mat grey3;
    cv::merge(std::vector<cv::Mat>{grey, grey, grey}, grey3);
    noise += grey3;
    // Conversion to 8 bits saturates, so each part keeps only its own sign.
    noise.convertTo(noise_pos_, CV_8U);
    cv::Mat negated;
    cv::subtract(cv::Scalar::all(0), noise, negated);
    negated.convertTo(noise_neg_, CV_8U);
}

SceneRenderer::FrameRandom SceneRenderer::_frame_random(int frame_index) const {
    std::uint64_t state = params_.seed * 0xD1342543DE82EF95ULL +
                          static_cast<std::uint64_t>(static_cast<std::int64_t>(frame_index));
    splitmix64(state);
    FrameRandom random;
    const int j = params_.marker_jitter_px;
    for (cv::Point& jitter : random.jitter) {
        jitter.x = uniform_int(state, -j, j);
        jitter.y = uniform_int(state, -j, j);
    }
    random.noise_offset.x = uniform_int(state, 0, NOISE_MARGIN);
    random.noise_offset.y = uniform_int(state, 0, NOISE_MARGIN);
    // Drawn last, so that scenes without shake keep their other numbers.
    random.shake.x = uniform_int(state, -params_.shake_px, params_.shake_px);
    random.shake.y = uniform_int(state, -params_.shake_px, params_.shake_px);
    return random;
}

SceneTruth SceneRenderer::truth(int frame_index, const NeedlePose& pose) const {
    const FrameRandom random = _frame_random(frame_index);
    const SceneLayout::Needle needle = SceneLayout::needle(params_, pose);
    SceneTruth truth;
    truth.frame_index = frame_index;
    truth.px_per_mm = params_.px_per_mm;
    truth.shaft_length_mm = params_.shaft_length_mm;
    const cv::Point shake = random.shake;
    const cv::Point2d shift(shake.x, shake.y);
    truth.surface_y = params_.surface_y + shake.y;
    truth.needle = pose;
    truth.insert = cv::Point2d(needle.entry.x, params_.surface_y) + shift;
    truth.top = needle.top + shift;
    truth.junction = needle.junction + shift;
    truth.exposed_shaft_mm = needle.exposed_shaft_px / params_.px_per_mm;
    truth.marker_l = markers_[0].box + random.jitter[0] + shake;
    truth.marker_r = markers_[1].box + random.jitter[1] + shake;
    return truth;
}

cv::Mat SceneRenderer::render(int frame_index, SceneTruth* truth) const {
    return render(frame_index, params_.needle, truth);
}

cv::Mat SceneRenderer::render(int frame_index, const NeedlePose& pose, SceneTruth* truth) const {
    cv::Mat frame;
    render_into(frame, frame_index, pose, truth);
    return frame;
}

void SceneRenderer::render_into(cv::Mat& frame, int frame_index, const NeedlePose& pose,
                                SceneTruth* truth) const {
    const FrameRandom random = _frame_random(frame_index);
    static_layer_.copyTo(frame);
    const cv::Rect frame_rect(0, 0, params_.width, params_.height);
    for (std::size_t i = 0; i < markers_.size(); ++i) {
        const Marker& marker = markers_[i];
        const cv::Rect target(marker.origin + random.jitter[i], marker.patch.size());
        const cv::Rect inside = target & frame_rect;
        marker.patch(inside - target.tl()).copyTo(frame(inside));
    }
    const SceneTruth frame_truth = this->truth(frame_index, pose);
    if (pose.present) _draw_needle(frame, frame_truth);
    if (random.shake != cv::Point()) {
        // The whole picture moves; what comes in at an edge continues it.
        const cv::Matx23d move(1, 0, random.shake.x, 0, 1, random.shake.y);
        cv::Mat moved;
        cv::warpAffine(frame, moved, move, frame.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
        frame = moved;
    }
    _add_noise(frame, random);
    if (truth) *truth = frame_truth;
}

void SceneRenderer::_draw_needle(cv::Mat& frame, const SceneTruth& truth) const {
    const SceneLayout::Needle needle = SceneLayout::needle(params_, truth.needle);
    const double ppm = params_.px_per_mm;
    const double handle_half = params_.handle_width_mm * ppm / 2.0;
    const double shaft_half =
        std::max(params_.shaft_width_mm * ppm, SceneParams::MIN_SHAFT_WIDTH_PX) / 2.0;
    // A pixel integrates over its own area too, which softens even an
    // unblurred edge a little.
    const double sigma = std::sqrt(params_.blur_sigma * params_.blur_sigma + 0.09);
    const double reach = std::max(handle_half, shaft_half) + 4.0 * sigma + 1.0;

    const cv::Point2d u = needle.up;
    const cv::Point2d n(-u.y, u.x);
    const cv::Point2d e = needle.entry;
    const double t_junction = needle.exposed_shaft_px;
    const double t_top = t_junction + needle.handle_px;
    const double surface_line = params_.surface_y + 0.5;
    const double shaft_grey = params_.shaft_brightness;
    const cv::Vec3d handle_colour =
        params_.handle_metal == HandleMetal::Copper ? COPPER_HANDLE : STEEL_HANDLE;
    // Through translucent silicone the shaft shows down to its tip.
    const double opacity = params_.silicone_opacity;
    const double hidden_shaft =
        opacity < 1.0 ? std::max(HIDDEN_SHAFT_PX, truth.needle.depth_mm * ppm) : HIDDEN_SHAFT_PX;
    // Steel: a trace bluer than neutral grey.
    const cv::Vec3d shaft_colour(shaft_grey * 1.02, shaft_grey, shaft_grey * 0.98);

    const cv::Point2d bottom_end = e - u * hidden_shaft;
    const cv::Point2d top_end = needle.top;
    const int y0 =
        std::max(0, static_cast<int>(std::floor(std::min(bottom_end.y, top_end.y) - reach)));
    const int y1 =
        std::min({params_.height - 1,
                  opacity < 1.0 ? params_.height - 1
                                : params_.surface_y + static_cast<int>(std::ceil(4 * sigma)),
                  static_cast<int>(std::ceil(std::max(bottom_end.y, top_end.y) + reach))});
    const double x_low = std::min(bottom_end.x, top_end.x) - reach;
    const double x_high = std::max(bottom_end.x, top_end.x) + reach;

    for (int y = y0; y <= y1; ++y) {
        // On this row the needle's band |(p - e) . n| <= reach is an interval of x.
        double lo = x_low, hi = x_high;
        if (std::abs(n.x) > 1e-9) {
            const double base = (y - e.y) * n.y;
            const double a = (-reach - base) / n.x + e.x;
            const double b = (reach - base) / n.x + e.x;
            lo = std::max(lo, std::min(a, b));
            hi = std::min(hi, std::max(a, b));
        }
        const int xs = std::max(0, static_cast<int>(std::floor(lo)));
        const int xe = std::min(params_.width - 1, static_cast<int>(std::ceil(hi)));
        if (xs > xe) continue;
        const double above = normal_cdf((surface_line - y) / sigma);
        const double visible = above + (1.0 - above) * (1.0 - opacity);
        if (visible < 1e-4) continue;
        auto* row = frame.ptr<cv::Vec3b>(y);
        for (int x = xs; x <= xe; ++x) {
            const cv::Point2d v(x - e.x, y - e.y);
            const double t = v.dot(u);
            const double d = v.dot(n);
            const double handle = coverage(d, -handle_half, handle_half, sigma) *
                                  coverage(t, t_junction, t_top, sigma);
            const double shaft = coverage(d, -shaft_half, shaft_half, sigma) *
                                 coverage(t, -hidden_shaft, t_junction, sigma);
            const double alpha = (handle + (1.0 - handle) * shaft) * visible;
            if (alpha < 1e-3) continue;
            // The handle is a cylinder: brightest along its middle.
            const double r = std::min(1.0, std::abs(d) / handle_half);
            const double round = 0.65 + 0.35 * std::sqrt(1.0 - r * r);
            const double gain = _gain(x, y);
            const double total = handle + (1.0 - handle) * shaft;
            for (int c = 0; c < 3; ++c) {
                const double colour =
                    (handle * handle_colour[c] * round + (1.0 - handle) * shaft * shaft_colour[c]) /
                    total * gain;
                row[x][c] = cv::saturate_cast<uchar>(row[x][c] * (1.0 - alpha) + colour * alpha);
            }
        }
    }
}

void SceneRenderer::_add_noise(cv::Mat& frame, const FrameRandom& random) const {
    if (params_.noise_sigma <= 0) return;
    const cv::Rect window(random.noise_offset, frame.size());
    cv::add(frame, noise_pos_(window), frame);
    cv::subtract(frame, noise_neg_(window), frame);
}
