/*
 * Ray-traces pictures of a silicone block, two QR code cards, a needle and a gripping hand, and
 * reports where the drawn points lie. The constructor prepares lookup tables in a fixed order:
 * cards, ray grid, gain, then the static picture that needs all three. Each render copies that
 * picture, retraces the rectangle the needle and hand can touch, lays the hand over it, crops the
 * shaken frame and applies the sensor effects. The same truth calculation places the needle for
 * drawing and describes it to the caller, so the two agree. Rendering leaves the members
 * unchanged, and its random numbers depend on seed and frame index alone.
 */
#include "synth/camera_scene_renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace {

// Marks a ray that has met nothing yet, so that a finite hit replaces it; it also seeds the minima
// and maxima of the bounding boxes.
constexpr double INF = std::numeric_limits<double>::infinity();
// Rays per pixel along each axis: enough for the 0.3 mm shaft and the
// codes' modules at the smallest scales to come out as honest greys.
constexpr int SUPERSAMPLE = 4;
// The block reaches far beyond the frame to either side and below the
// surface; only its top and front faces are ever seen.
constexpr double BLOCK_HALF_WIDTH_MM = 400.0;
constexpr double BLOCK_HEIGHT_MM = 60.0;
constexpr double FINGER_LENGTH_MM = 45.0;
constexpr double INDEX_RADIUS_MM = 8.0;
constexpr double THUMB_RADIUS_MM = 10.0;
// The exposure swings through one full sine in this many frames: it is neutral at frames 0 and 15
// and above neutral in between.
constexpr int DRIFT_PERIOD_FRAMES = 30;
// Part of the noise's standard deviation that is drawn separately for each colour channel; the
// rest is shared by the three channels as grey noise.
constexpr double CHROMA_NOISE = 0.3;

// Colours in blue-green-red order, as in the side-view renderer, so that both
// show the engine the same materials.
const cv::Vec3d BACKGROUND(40.0, 39.0, 37.0);
const cv::Vec3d SILICONE(150.0, 175.0, 205.0);
// Lit from above, the top face is brighter than the front.
const cv::Vec3d SILICONE_TOP(165.0, 192.0, 225.0);
const cv::Vec3d PAPER(228.0, 232.0, 235.0);
const cv::Vec3d INK(30.0, 30.0, 32.0);
const cv::Vec3d STEEL_HANDLE(205.0, 208.0, 212.0);
const cv::Vec3d COPPER_HANDLE(70.0, 125.0, 195.0);
const cv::Vec3d SKIN(135.0, 165.0, 215.0);

// Returns exactly one matrix element per module, with the encoder's own white border cut off,
// because the card's quiet zone is added separately from the parameters. A version 2 code has 17 +
// 4 * 2 = 25 modules a side, so an encoded matrix of 29 rows would have a border of 2.
cv::Mat encode_code(const std::string& text, int version) {
    cv::QRCodeEncoder::Params settings;
    settings.version = version;
    settings.correction_level = cv::QRCodeEncoder::CORRECT_LEVEL_M;
    cv::Mat encoded;
    cv::QRCodeEncoder::create(settings)->encode(text, encoded);
    const int modules = 17 + 4 * version;
    const int border = (encoded.rows - modules) / 2;
    // An empty result, one smaller than the requested version, or one that is not square cannot be
    // cropped to the expected modules, so it ends construction with an exception.
    if (encoded.empty() || border < 0 || encoded.rows != encoded.cols) {
        throw std::invalid_argument("the marker text \"" + text + "\" does not fit a version " +
                                    std::to_string(version) + " code");
    }
    // The clone gives the modules storage of their own instead of a view that keeps the bordered
    // matrix alive.
    return encoded(cv::Rect(border, border, modules, modules)).clone();
}

// Closest approach of the ray eye + t dir (dir of unit length) to the
// segment; the segment's parameter s runs 0 to 1 from `from` to `to`.
struct Approach {
    // Distance along the ray to its point nearest the segment. It is in millimetres because the
    // ray's direction has unit length, and so can be compared directly with the static layer's hit
    // distances.
    double t = INF;
    // Left unclamped, so values below 0 or above 1 tell the caller that the ray passes beyond an
    // end. The needle uses this to get flat ends; the fingers ignore it and get rounded ones.
    double s = 0.0;
    double distance = INF;
};

// Solves for the closest points of two infinite lines, then clamps to the segment and drops a
// perpendicular from that axis point to the ray. The result's t and distance therefore belong to
// the clamped point, while its s does not.
Approach approach(const cv::Vec3d& eye, const cv::Vec3d& dir, const cv::Vec3d& from,
                  const cv::Vec3d& to) {
    const cv::Vec3d axis = to - from;
    const cv::Vec3d w = eye - from;
    const double a = axis.dot(axis);
    const double b = axis.dot(dir);
    const double d = axis.dot(w);
    const double e = dir.dot(w);
    const double denominator = a - b * b;
    Approach result;
    // The denominator vanishes when the ray runs parallel to the segment. Every s is then equally
    // near, so the start point serves.
    result.s = denominator > 1e-12 ? (d - b * e) / denominator : 0.0;
    const double s = std::clamp(result.s, 0.0, 1.0);
    const cv::Vec3d on_axis = from + axis * s;
    result.t = (on_axis - eye).dot(dir);
    result.distance = cv::norm(eye + dir * result.t - on_axis);
    return result;
}

}  // namespace

CameraSceneRenderer::CameraSceneRenderer(CameraSceneParams params) : params_(std::move(params)) {
    // This comes before anything is derived, since the code below divides by sizes and builds
    // matrices from these values.
    if (const auto error = validate_camera_scene_params(params_)) {
        throw std::invalid_argument(*error);
    }
    const CameraSceneParams& p = params_;
    camera_ = p.camera();
    margin_ = p.shake_px;
    canvas_ = camera_;
    // The canvas has the shake's reach on all four sides: a 640 pixel wide frame with a shake of 5
    // gives 650 columns. Moving the principal point by the same margin makes frame pixel (x, y)
    // canvas pixel (x + 5, y + 5).
    canvas_.size = cv::Size(p.width + 2 * margin_, p.height + 2 * margin_);
    canvas_.principal += cv::Point2d(margin_, margin_);
    eye_ = camera_.position();

    const std::array<std::string, 2> texts = {p.marker_text_left, p.marker_text_right};
    const auto corners = code_corners_mm();
    for (int i = 0; i < 2; ++i) {
        Card& card = cards_[i];
        card.modules = encode_code(texts[i], p.qr_version);
        card.module_mm = CameraSceneParams::QR_SIZE_MM / card.modules.rows;
        card.left = corners[i][0][0];
        card.top = corners[i][0][1];
        const double border = p.quiet_modules * card.module_mm + p.card_margin_mm;
        const double code = CameraSceneParams::QR_SIZE_MM;
        // World y points up while a cv::Rect2d starts at its smallest y, so the rectangle's origin
        // is the card's lower edge: the modules' top less their height and the border.
        card.extent = cv::Rect2d(card.left - border, card.top - code - border, code + 2 * border,
                                 code + 2 * border);
        card.z = p.marker_offset_mm;
    }

    // Must be filled before the static layer is traced, because _ray reads it for each direction.
    // It is indexed by canvas pixels, not frame pixels.
    normalised_ = canvas_.undistortion_grid();
    gain_.create(canvas_.size, CV_32FC1);
    const double half_diagonal = std::hypot(p.width / 2.0, p.height / 2.0);
    for (int y = 0; y < gain_.rows; ++y) {
        auto* g = gain_.ptr<float>(y);
        for (int x = 0; x < gain_.cols; ++x) {
            // Vignetting belongs to the lens and moves with it; the light
            // falls on the block as it does whatever the stand does.
            const double r = std::hypot(x - canvas_.principal.x, y - canvas_.principal.y);
            // Measured in the frame, so the fraction runs from 0 to 1 across it and slightly
            // beyond in the margin. With a gradient of 0.2 the light goes from 0.9 at the left
            // edge to 1.1 at the right at mid-height; top to bottom it varies half as much.
            const double lx = x - margin_ + 0.5, ly = y - margin_ + 0.5;
            const double light = 1.0 + p.lighting_gradient * (lx / p.width - 0.5) +
                                 0.5 * p.lighting_gradient * (ly / p.height - 0.5);
            // Reaches 1 at a frame corner when the principal point is central, so a vignetting of
            // 0.3 leaves 0.7 of the light there.
            const double falloff = r / half_diagonal;
            g[x] = static_cast<float>(light * (1.0 - p.vignetting * falloff * falloff));
            // A wide lens whose radial model folds back inside the frame
            // shows its barrel, dark, beyond the image circle.
            if (!canvas_.sees({double(x), double(y)})) g[x] = 0.0f;
        }
    }

    // Runs last of the scene set-up: it reads the cards, the ray grid, the eye and the gain filled
    // in above.
    _trace_static_layer();

    if (p.motion_blur_px > 0) {
        // A line of the smear's length, drawn finely and shrunk, so that a
        // smear of a fraction of a pixel or a slanted one weighs honestly.
        const int half = static_cast<int>(std::ceil(p.motion_blur_px / 2.0)) + 1;
        const int fine = 8;
        cv::Mat kernel = cv::Mat::zeros((2 * half + 1) * fine, (2 * half + 1) * fine, CV_32F);
        const double a = p.motion_blur_deg * std::numbers::pi / 180.0;
        const cv::Point2d centre((kernel.cols - 1) / 2.0, (kernel.rows - 1) / 2.0);
        const cv::Point2d reach = cv::Point2d(std::cos(a), std::sin(a)) * (p.motion_blur_px / 2.0) *
                                  static_cast<double>(fine);
        cv::line(kernel, centre - reach, centre + reach, cv::Scalar(1.0), fine, cv::LINE_AA);
        cv::resize(kernel, motion_kernel_, cv::Size(2 * half + 1, 2 * half + 1), 0, 0,
                   cv::INTER_AREA);
        // Weights summing to 1 keep the picture's brightness unchanged by the smear.
        motion_kernel_ /= cv::sum(motion_kernel_)[0];
    }
}

std::array<std::array<cv::Vec3d, 4>, 2> CameraSceneRenderer::code_corners_mm() const {
    return params_.code_corners();
}

// Places the moving parts in world millimetres from the same truth the caller receives. Only world
// points are used, and these do not depend on the frame index, so index 0 serves for all frames;
// the shake is applied later by cropping.
CameraSceneRenderer::Dynamic CameraSceneRenderer::_dynamic(const NeedlePose& pose) const {
    const CameraSceneTruth t = truth(0, pose);
    Dynamic dynamic;
    // The axis is taken from the handle and not from the exposed shaft, which shrinks to a point
    // when the needle is fully inserted.
    const cv::Vec3d up = cv::normalize(t.top_mm - t.junction_mm);
    const cv::Vec3d tip = t.insert_mm - up * pose.depth_mm;
    if (pose.present) {
        // The order matters: _trace_region treats the second segment as the handle and shades it
        // differently. This shaft runs from the buried tip to the junction, so the part inside the
        // block is there to shine through the silicone.
        dynamic.needle.push_back({tip, t.junction_mm, params_.shaft_width_mm / 2.0});
        dynamic.needle.push_back({t.junction_mm, t.top_mm, params_.handle_width_mm / 2.0});
    }
    if (t.grip_mm) {
        const cv::Vec3d g = *t.grip_mm;
        const double handle = params_.handle_width_mm / 2.0;
        // The hand lies beside the needle on its upper side, square to it
        // (to the right of an upright needle). The index finger's pad rests
        // on the handle's camera side, the thumb's on the far side; the index
        // finger rises a little away from the grip, the thumb falls.
        cv::Vec3d across = up.cross(cv::Vec3d(0, 0, 1));
        // For a needle leaning right, up = (0.6, 0.8, 0) gives across = (0.8, -0.6, 0), which
        // points down and is turned to (-0.8, 0.6, 0). The small tolerance keeps rounding noise
        // from flipping the hand of an upright needle.
        if (across[1] < -1e-9) across = -across;
        across = cv::normalize(across);
        const cv::Vec3d toward(0, 0, 1);
        const cv::Vec3d index_pad = g + toward * (handle + INDEX_RADIUS_MM);
        const cv::Vec3d thumb_pad = g - toward * (handle + THUMB_RADIUS_MM);
        const cv::Vec3d index_way = cv::normalize(across * 0.9 + up * 0.3 + toward * 0.25);
        const cv::Vec3d thumb_way = cv::normalize(across * 0.85 - up * 0.2 - toward * 0.35);
        // The index finger goes first because _trace_region stops at the first finger it meets,
        // and this one lies on the camera's side.
        dynamic.fingers.push_back(
            {index_pad, index_pad + index_way * FINGER_LENGTH_MM, INDEX_RADIUS_MM});
        dynamic.fingers.push_back(
            {thumb_pad, thumb_pad + thumb_way * FINGER_LENGTH_MM, THUMB_RADIUS_MM});
    }
    return dynamic;
}

// Finds the canvas rectangle that must be retraced, by projecting small cubes that enclose the
// segments' thickness at 17 points along each axis. Returns an empty rectangle when nothing
// projects, and render then keeps the static picture as it is.
cv::Rect CameraSceneRenderer::_dynamic_region(const Dynamic& dynamic) const {
    double x0 = INF, y0 = INF, x1 = -INF, y1 = -INF;
    auto add_segment = [&](const Segment& s, double pad_mm) {
        // Sampling along the axis follows the lens's curvature of the line.
        for (int k = 0; k <= 16; ++k) {
            const cv::Vec3d c = s.from + (s.to - s.from) * (k / 16.0);
            for (int corner = 0; corner < 8; ++corner) {
                const cv::Vec3d off((corner & 1 ? 1 : -1) * pad_mm, (corner & 2 ? 1 : -1) * pad_mm,
                                    (corner & 4 ? 1 : -1) * pad_mm);
                const cv::Vec3d cam = canvas_.to_camera(c + off);
                // Points behind the camera or almost at it have no usable projection and would
                // throw the box far off.
                if (cam[2] <= 1.0) continue;
                const cv::Point2d q = canvas_.project_camera(cam);
                x0 = std::min(x0, q.x);
                y0 = std::min(y0, q.y);
                x1 = std::max(x1, q.x);
                y1 = std::max(y1, q.y);
            }
        }
    };
    for (const Segment& s : dynamic.needle) add_segment(s, s.radius);
    for (const Segment& s : dynamic.fingers) add_segment(s, s.radius);
    // No point was accepted, so the bounds still hold their infinite starting values, which must
    // not be converted to integers.
    if (x0 > x1) return {};
    // Three standard deviations of the hand's blur hold nearly all of its spread, so the soft edge
    // is not cut off at the rectangle. A blur of 2 pixels gives a pad of 9.
    const double pad = 3.0 * params_.hand_blur_px + 3.0;
    const cv::Rect region(
        cv::Point(static_cast<int>(std::floor(x0 - pad)), static_cast<int>(std::floor(y0 - pad))),
        cv::Point(static_cast<int>(std::ceil(x1 + pad)) + 1,
                  static_cast<int>(std::ceil(y1 + pad)) + 1));
    // A cv::Rect excludes its lower right corner, hence the extra pixel above. Clipping to the
    // canvas keeps the row and column accesses in _trace_region in range.
    return region & cv::Rect(cv::Point(0, 0), canvas_.size);
}

// Takes a canvas pixel and an offset from its centre in pixels, and returns a unit direction in
// the world. The transposed rotation is the inverse one, from camera to world. Unit length is
// required by approach().
cv::Vec3d CameraSceneRenderer::_ray(int x, int y, double dx, double dy) const {
    return cv::normalize(camera_.rotation.t() *
                         PinholeCamera::ray_in_grid(normalised_, {x, y}, {dx, dy}));
}

void CameraSceneRenderer::_trace_static_layer() {
    const int w = canvas_.size.width, h = canvas_.size.height;
    // One ray through every pixel corner first; a pixel whose four corners
    // see the same surface (and the same ink or paper) is smooth and takes
    // their mean, only the others are supersampled. That saves nine rays in
    // ten, since edges are rare.
    cv::Mat corner_colour(h + 1, w + 1, CV_32FC3);
    cv::Mat corner_what(h + 1, w + 1, CV_32SC1);
    cv::parallel_for_(cv::Range(0, h + 1), [&](const cv::Range& rows) {
        for (int j = rows.start; j < rows.end; ++j) {
            for (int i = 0; i <= w; ++i) {
                // Corner (i, j) is the upper left corner of pixel (i, j). The last column and row
                // have no such pixel, so they take the right or lower corner of the last one
                // instead.
                const cv::Vec3d dir = _ray(std::min(i, w - 1), std::min(j, h - 1),
                                           i < w ? -0.5 : 0.5, j < h ? -0.5 : 0.5);
                double distance = INF;
                int what = 0;
                corner_colour.at<cv::Vec3f>(j, i) = cv::Vec3f(_trace_static(dir, distance, what));
                corner_what.at<int>(j, i) = what;
            }
        }
    });
    static_layer_.create(h, w, CV_32FC3);
    // The first loop must be complete here, as it is when parallel_for_ returns, because each row
    // also reads the corners of the row below.
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            auto* out = static_layer_.ptr<cv::Vec3f>(y);
            const float* gain = gain_.ptr<float>(y);
            for (int x = 0; x < w; ++x) {
                const int what = corner_what.at<int>(y, x);
                cv::Vec3d colour;
                // The surface numbers are compared, not the colours: shading within one face may
                // vary smoothly, whereas a change of number means an edge crosses the pixel.
                if (corner_what.at<int>(y, x + 1) == what &&
                    corner_what.at<int>(y + 1, x) == what &&
                    corner_what.at<int>(y + 1, x + 1) == what) {
                    colour = (cv::Vec3d(corner_colour.at<cv::Vec3f>(y, x)) +
                              cv::Vec3d(corner_colour.at<cv::Vec3f>(y, x + 1)) +
                              cv::Vec3d(corner_colour.at<cv::Vec3f>(y + 1, x)) +
                              cv::Vec3d(corner_colour.at<cv::Vec3f>(y + 1, x + 1))) /
                             4.0;
                } else {
                    cv::Vec3d sum(0, 0, 0);
                    for (int sy = 0; sy < SUPERSAMPLE; ++sy) {
                        for (int sx = 0; sx < SUPERSAMPLE; ++sx) {
                            double distance = INF;
                            int ignored = 0;
                            sum += _trace_static(_ray(x, y, (sx + 0.5) / SUPERSAMPLE - 0.5,
                                                      (sy + 0.5) / SUPERSAMPLE - 0.5),
                                                 distance, ignored);
                        }
                    }
                    colour = sum / double(SUPERSAMPLE * SUPERSAMPLE);
                }
                // Gain multiplies the averaged colour, as it does in _trace_region; both must do
                // this alike or the retraced rectangle would show against its surroundings.
                out[x] = cv::Vec3f(colour * gain[x]);
            }
        }
    });
}

// Tests the surfaces in turn and keeps the nearest. The number is 0 for background, 1 for the top
// face, 2 for the front, then 3 and 4 for paper and ink of the first card and 5 and 6 for the
// second. _trace_region relies on 1 and 2 being silicone.
cv::Vec3d CameraSceneRenderer::_trace_static(const cv::Vec3d& dir, double& distance,
                                             int& what) const {
    const CameraSceneParams& p = params_;
    distance = INF;
    what = 0;
    cv::Vec3d colour = BACKGROUND;
    // The block's top face, y = 0.
    if (std::abs(dir[1]) > 1e-12) {
        const double t = -eye_[1] / dir[1];
        if (t > 0 && t < distance) {
            const cv::Vec3d h = eye_ + dir * t;
            if (std::abs(h[0]) <= BLOCK_HALF_WIDTH_MM && h[2] >= -p.block_back_mm &&
                h[2] <= p.block_front_mm) {
                distance = t;
                what = 1;
                colour = SILICONE_TOP;
            }
        }
    }
    // Its front face, lit from above, darkening downward.
    if (std::abs(dir[2]) > 1e-12) {
        // Front face and cards are planes of constant z, so one division gives the ray's distance
        // to each; a ray parallel to them meets none.
        const double t = (p.block_front_mm - eye_[2]) / dir[2];
        if (t > 0 && t < distance) {
            const cv::Vec3d h = eye_ + dir * t;
            if (std::abs(h[0]) <= BLOCK_HALF_WIDTH_MM && h[1] <= 0 && h[1] >= -BLOCK_HEIGHT_MM) {
                distance = t;
                what = 2;
                // Loses 15 percent over the first 40 mm and stays there: the factor is 0.925 at 20
                // mm below the surface and 0.85 from 40 mm down.
                colour = SILICONE * (1.0 - 0.15 * std::min(1.0, -h[1] / 40.0));
            }
        }
        for (int i = 0; i < 2; ++i) {
            const Card& card = cards_[i];
            const double tc = (card.z - eye_[2]) / dir[2];
            if (tc <= 0 || tc >= distance) continue;
            const cv::Vec3d h = eye_ + dir * tc;
            if (!card.extent.contains(cv::Point2d(h[0], h[1]))) continue;
            distance = tc;
            what = 3 + 2 * i;
            colour = PAPER;
            // floor is needed because a cast alone would turn -0.5 into 0 and print the first
            // module's ink into the quiet zone. With modules of 0.5 mm, a point 1.2 mm right of
            // the edge falls in column 2.
            const int col = static_cast<int>(std::floor((h[0] - card.left) / card.module_mm));
            const int row = static_cast<int>(std::floor((card.top - h[1]) / card.module_mm));
            if (col >= 0 && row >= 0 && col < card.modules.cols && row < card.modules.rows &&
                card.modules.at<uchar>(row, col) == 0) {
                what = 4 + 2 * i;
                colour = INK;
            }
        }
    }
    return colour;
}

// Retraces the region with the moving parts. The scene without fingers goes into the base in
// canvas coordinates; the fingers go into hand and cover matrices whose origin is the region's
// corner. Rows are independent, so the threads write to separate memory.
void CameraSceneRenderer::_trace_region(const cv::Rect& region, const Dynamic* dynamic,
                                        Layers& layers) const {
    const CameraSceneParams& p = params_;
    const cv::Vec3d handle_colour =
        p.handle_metal == HandleMetal::Copper ? COPPER_HANDLE : STEEL_HANDLE;
    const double grey = p.shaft_brightness;
    const cv::Vec3d shaft_colour(grey * 1.02, grey, grey * 0.98);
    const double samples = SUPERSAMPLE * SUPERSAMPLE;
    // Width of one ray's share of a pixel, per millimetre of distance.
    const double footprint = 1.0 / (p.focal_px * SUPERSAMPLE);
    const bool has_hand = dynamic && !dynamic->fingers.empty();
    // The share of the light from a needle inside the block that comes out
    // through the silicone, whichever face the ray enters by.
    const double transmitted = 1.0 - p.silicone_opacity;

    cv::parallel_for_(cv::Range(region.y, region.y + region.height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            auto* base = layers.base.ptr<cv::Vec3f>(y);
            cv::Vec3f* hand = has_hand ? layers.hand.ptr<cv::Vec3f>(y - region.y) : nullptr;
            float* cover = has_hand ? layers.hand_cover.ptr<float>(y - region.y) : nullptr;
            const float* gain = gain_.ptr<float>(y);
            for (int x = region.x; x < region.x + region.width; ++x) {
                cv::Vec3d sum_base(0, 0, 0), sum_hand(0, 0, 0);
                double sum_cover = 0.0;
                for (int sy = 0; sy < SUPERSAMPLE; ++sy) {
                    for (int sx = 0; sx < SUPERSAMPLE; ++sx) {
                        const cv::Vec3d dir = _ray(x, y, (sx + 0.5) / SUPERSAMPLE - 0.5,
                                                   (sy + 0.5) / SUPERSAMPLE - 0.5);
                        double distance = INF;
                        int what = 0;
                        cv::Vec3d colour = _trace_static(dir, distance, what);
                        const bool silicone = what == 1 || what == 2;
                        if (dynamic) {
                            // The needle: a thin cylinder covers part of a ray's
                            // share, which keeps a shaft narrower than a pixel grey.
                            double needle_distance = INF;
                            for (std::size_t k = 0; k < dynamic->needle.size(); ++k) {
                                const Segment& s = dynamic->needle[k];
                                const Approach a = approach(eye_, dir, s.from, s.to);
                                // Past an end of the cylinder the ray misses it, which gives shaft
                                // and handle flat ends where they join.
                                if (a.s < 0.0 || a.s > 1.0) continue;
                                // Behind the silicone's face the needle is inside
                                // the block, seen only through it.
                                const bool inside = a.t >= distance;
                                // A card hides what is behind it completely; only the block's two
                                // faces let the needle show through.
                                if (inside && (!silicone || transmitted <= 0.0)) continue;
                                const double width = a.t * footprint;
                                // A ray past the cylinder's edge fades out over one share's width.
                                // For a radius of 0.15 mm and a width of 0.1 mm, a ray 0.1 mm from
                                // the axis is fully covered, one at 0.15 mm half, and one at 0.2
                                // mm not at all.
                                const double covered =
                                    std::clamp((s.radius - a.distance) / width + 0.5, 0.0, 1.0) *
                                    (inside ? transmitted : 1.0);
                                if (covered <= 0.0) continue;
                                cv::Vec3d shade = shaft_colour;
                                if (k == 1) {
                                    const double r = std::min(1.0, a.distance / s.radius);
                                    // Shades the handle as a round rod, from full colour on its
                                    // axis to 0.65 of it at the rim.
                                    shade = handle_colour * (0.65 + 0.35 * std::sqrt(1.0 - r * r));
                                }
                                colour = colour * (1.0 - covered) + shade * covered;
                                // A needle inside the block lies behind the face, so the face
                                // remains the nearest surface for the fingers' test.
                                if (!inside) needle_distance = std::min(needle_distance, a.t);
                            }
                            distance = std::min(distance, needle_distance);
                            // Fingers in front of whatever the ray met. What they
                            // hide is still traced, so that their blurred edge
                            // shows the scene behind them.
                            for (const Segment& s : dynamic->fingers) {
                                const Approach a = approach(eye_, dir, s.from, s.to);
                                // The nearest axis point was clamped to the segment, so this test
                                // also accepts rays near an end and the fingertips come out round.
                                if (a.distance >= s.radius) continue;
                                const double off = a.distance / s.radius;
                                const double entry = a.t - s.radius * std::sqrt(1.0 - off * off);
                                // A finger behind the needle or the block is hidden there, which
                                // is how the thumb disappears behind the handle.
                                if (entry <= 0 || entry >= distance) continue;
                                // Lit from the camera's side: bright where the skin faces it.
                                sum_hand += SKIN * (0.55 + 0.45 * std::sqrt(1.0 - off * off));
                                sum_cover += 1.0;
                                // One finger per ray keeps the cover at 1 or less where the two
                                // overlap.
                                break;
                            }
                        }
                        sum_base += colour;
                    }
                }
                const double g = gain[x];
                base[x] = cv::Vec3f(sum_base * (g / samples));
                if (has_hand) {
                    // Divided by all samples and not just those that hit, so the colour is already
                    // weighted by its cover: with 8 of 16 rays on skin, the cover is 0.5 and the
                    // colour half as strong.
                    hand[x - region.x] = cv::Vec3f(sum_hand * (g / samples));
                    cover[x - region.x] = static_cast<float>(sum_cover / samples);
                }
            }
        }
    });
}

CameraSceneTruth CameraSceneRenderer::truth(int frame_index, const NeedlePose& pose) const {
    const CameraSceneParams& p = params_;
    CameraSceneTruth t;
    t.frame_index = frame_index;
    t.shaft_length_mm = p.shaft_length_mm;
    t.needle = pose;
    // The junction stays at the surface once the depth reaches the shaft's length. A 40 mm shaft
    // at a depth of 10 mm has 30 mm exposed.
    t.exposed_shaft_mm = std::max(0.0, p.shaft_length_mm - pose.depth_mm);
    // World points are built outward from the origin along this axis: first the junction, then the
    // handle's top.
    const cv::Vec3d up = p.needle_axis(pose);
    t.insert_mm = cv::Vec3d(0, 0, 0);
    t.junction_mm = up * t.exposed_shaft_mm;
    t.top_mm = t.junction_mm + up * CameraSceneParams::HANDLE_LEN_MM;
    t.insert = camera_.project(t.insert_mm);
    t.junction = camera_.project(t.junction_mm);
    t.top = camera_.project(t.top_mm);
    t.surface_y = static_cast<int>(std::lround(t.insert.y));
    t.px_per_mm = p.focal_px / camera_.to_camera(t.insert_mm)[2];
    const auto corners = code_corners_mm();
    for (int i = 0; i < 2; ++i) {
        double x0 = INF, y0 = INF, x1 = -INF, y1 = -INF;
        for (int k = 0; k < 4; ++k) {
            const cv::Point2d q = camera_.project(corners[i][k]);
            t.code_corners[i][k] = q;
            x0 = std::min(x0, q.x);
            y0 = std::min(y0, q.y);
            x1 = std::max(x1, q.x);
            y1 = std::max(y1, q.y);
        }
        const int left = static_cast<int>(std::floor(x0));
        const int top = static_cast<int>(std::floor(y0));
        // Floor on one side and ceil on the other make the box enclose the projected corners
        // entirely.
        const cv::Rect box(left, top, static_cast<int>(std::ceil(x1)) - left,
                           static_cast<int>(std::ceil(y1)) - top);
        (i == 0 ? t.marker_l : t.marker_r) = box;
    }
    if (margin_ > 0) {
        // The shake is a whole number of pixels, so the boxes can be moved after rounding and
        // still enclose their corners. World points stay as they are, because only the picture
        // moves.
        const cv::Point2d shift(_shake(frame_index));
        t.insert += shift;
        t.junction += shift;
        t.top += shift;
        t.surface_y = static_cast<int>(std::lround(t.insert.y));
        for (auto& code : t.code_corners) {
            for (cv::Point2d& q : code) q += shift;
        }
        t.marker_l += _shake(frame_index);
        t.marker_r += _shake(frame_index);
    }
    // Depends on the frame index and not on the pose. A drift of 0.1 gives about 1.087 at frame 5,
    // where the sine is at 60 degrees.
    t.exposure_gain = 1.0 + p.exposure_drift * std::sin(2.0 * std::numbers::pi * frame_index /
                                                        DRIFT_PERIOD_FRAMES);
    if (p.hand != HandGrip::None) {
        const cv::Vec3d grip =
            p.hand == HandGrip::Top ? t.top_mm - up * 3.0 : t.junction_mm + up * 5.0;
        t.grip_mm = grip;
        // The shake is added here separately because the grip is set after the block above that
        // moves the other points; without shake it is zero.
        t.grip = camera_.project(grip) + cv::Point2d(_shake(frame_index));
    }
    return t;
}

// Seeded afresh from seed and frame index, so repeated calls for one frame agree. truth() and
// render() both depend on that to describe and draw the same shift.
cv::Point CameraSceneRenderer::_shake(int frame_index) const {
    if (margin_ == 0) return {};
    // A stream of its own, so that the sensor's noise stays as without shake.
    cv::RNG rng((params_.seed + 0x5DEECE66DULL) * 0xBF58476D1CE4E5B9ULL +
                static_cast<std::uint64_t>(frame_index));
    // The upper bound of uniform is exclusive, hence the + 1 that makes both directions reach
    // equally far. Drawing y before x would change the shifts of existing seeds.
    const int x = rng.uniform(-margin_, margin_ + 1);
    const int y = rng.uniform(-margin_, margin_ + 1);
    return {x, y};
}

cv::Mat CameraSceneRenderer::render(int frame_index, CameraSceneTruth* truth) const {
    return render(frame_index, params_.needle, truth);
}

cv::Mat CameraSceneRenderer::render(int frame_index, const NeedlePose& pose,
                                    CameraSceneTruth* truth) const {
    Layers layers;
    // A deep copy is needed: cv::Mat assignment shares pixels, and the steps below would write
    // into the static layer used by later frames.
    layers.base = static_layer_.clone();
    const Dynamic dynamic = _dynamic(pose);
    const cv::Rect region = _dynamic_region(dynamic);
    if (!region.empty()) {
        const bool has_hand = !dynamic.fingers.empty();
        if (has_hand) {
            layers.hand = cv::Mat::zeros(region.size(), CV_32FC3);
            layers.hand_cover = cv::Mat::zeros(region.size(), CV_32FC1);
        }
        _trace_region(region, &dynamic, layers);
        if (has_hand && params_.hand_blur_px > 0) {
            // Colour and cover get the same blur. As the colour is weighted by its cover, the soft
            // edge mixes skin with the scene behind and gains no dark fringe.
            cv::GaussianBlur(layers.hand, layers.hand, cv::Size(0, 0), params_.hand_blur_px);
            cv::GaussianBlur(layers.hand_cover, layers.hand_cover, cv::Size(0, 0),
                             params_.hand_blur_px);
        }
        if (has_hand) {
            cv::Mat part = layers.base(region);
            cv::Mat open;
            cv::Mat cover3;
            cv::merge(std::vector<cv::Mat>(3, layers.hand_cover), cover3);
            cv::subtract(cv::Scalar::all(1.0), cover3, open);
            // Writes through to the base, since part is a view of it: the scene keeps the share
            // the hand leaves open, then the weighted hand colour is added.
            cv::multiply(part, open, part);
            part += layers.hand;
        }
    }
    cv::Mat picture = layers.base;
    if (margin_ > 0) {
        // The lens's axis moved by the shake across the sensor: the frame is
        // the part of the canvas that now falls on it.
        const cv::Point shift = _shake(frame_index);
        // The crop moves against the shift so that the scene moves with it. With a margin of 5 and
        // a shift of 3 the crop starts at 2, and what sits at canvas column 105 lands at 103
        // instead of 100. The start stays between 0 and twice the margin, so the crop fits the
        // canvas.
        picture =
            picture(cv::Rect(margin_ - shift.x, margin_ - shift.y, params_.width, params_.height))
                .clone();
    }
    _finish(picture, frame_index);
    if (truth) *truth = this->truth(frame_index, pose);
    return picture;
}

// Applies the sensor's effects in order: optical blur and smear, exposure, noise, rounding to 8
// bits and compression. Noise comes after the blurs so that it stays sharp from pixel to pixel.
// The picture comes in as floats and is replaced by an 8-bit one.
void CameraSceneRenderer::_finish(cv::Mat& picture, int frame_index) const {
    const CameraSceneParams& p = params_;
    if (p.blur_sigma > 0) cv::GaussianBlur(picture, picture, cv::Size(0, 0), p.blur_sigma);
    if (!motion_kernel_.empty()) {
        cv::filter2D(picture, picture, -1, motion_kernel_, cv::Point(-1, -1), 0,
                     cv::BORDER_REPLICATE);
    }
    // The gain does not depend on the pose, so the parameters' needle will do even when another
    // pose was rendered.
    const double exposure = truth(frame_index, params_.needle).exposure_gain;
    if (exposure != 1.0) picture *= exposure;
    if (p.noise_sigma > 0) {
        cv::RNG rng(p.seed * 0x9E3779B97F4A7C15ULL + static_cast<std::uint64_t>(frame_index));
        cv::Mat grey(picture.size(), CV_32FC1);
        cv::Mat chroma(picture.size(), CV_32FC3);
        // Variances of independent noises add, so the two parts together have the requested sigma
        // in each channel: for a sigma of 4, about 3.82 grey and 1.2 chroma. The grey part is
        // drawn first, and swapping the two would change the noise of a given seed.
        rng.fill(grey, cv::RNG::NORMAL, 0.0,
                 p.noise_sigma * std::sqrt(1.0 - CHROMA_NOISE * CHROMA_NOISE));
        rng.fill(chroma, cv::RNG::NORMAL, 0.0, p.noise_sigma * CHROMA_NOISE);
        cv::Mat grey3;
        cv::merge(std::vector<cv::Mat>(3, grey), grey3);
        picture += grey3 + chroma;
    }
    cv::Mat frame;
    // Rounds and clamps to 0 to 255, so bright spots and noise beyond the range saturate instead
    // of wrapping round.
    picture.convertTo(frame, CV_8UC3);
    if (p.jpeg_quality > 0) {
        std::vector<uchar> bytes;
        cv::imencode(".jpg", frame, bytes, {cv::IMWRITE_JPEG_QUALITY, p.jpeg_quality});
        // Decoding at once leaves the compression's marks in the picture while the caller still
        // gets plain blue-green-red pixels.
        frame = cv::imdecode(bytes, cv::IMREAD_COLOR);
    }
    picture = frame;
}
