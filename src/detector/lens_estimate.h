// The lens's radial distortion told from the two codes themselves, for a
// camera that has no calibration file.
//
// Two things about the codes hold on paper whatever the camera: the outer
// edges of each finder pattern are straight lines (two finders of a code
// share each of the lines along the code's top and left side), and every
// finder's corners and centre, on both cards, lie in one plane. Through a
// lens neither holds in the picture: lines bow and no homography takes the
// cards' points onto theirs. The one radial coefficient that straightens the
// lines and flattens the plane best is the lens's; it is taken only when it
// explains clearly more than the frame's noise, since edge points always
// scatter a little.
//
// The model is OpenCV's radial one about the image centre with radii in
// half-diagonals, r_d = r_u (1 + k r_u^2), i.e. a camera matrix whose focal
// length is the half-diagonal: the estimate travels through the engine exactly
// as a calibration does (see lens_calibration.h), and k means the same at any
// resolution. A still camera's frames are pooled: the estimate is the median
// of the last few frames' values.
#pragma once

#include <array>
#include <deque>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "detector/lens_calibration.h"
#include "detector/marker_scale.h"

// The lens with radial coefficient `k` as a calibration of frames of `size`.
LensCalibration radial_lens(cv::Size size, double k);

// What a frame's codes show of the lens: edge points along the finders'
// outer edges, grouped by the card line they lie on, and the points of the
// cards (finder corners and centres) that must lie in one plane.
struct CodeEdges {
    struct Line {
        int code = 0;                     // 0 left, 1 right
        bool vertical = true;             // a line x = const on the card, else y = const
        double card_mm = 0;               // that constant, millimetres on the card
        std::vector<cv::Point2d> points;  // frame pixels
    };
    struct Corner {
        int code = 0;
        int line_x = 0, line_y = 0;  // the two lines it lies on, indices into `lines`
    };
    std::vector<Line> lines;
    std::vector<Corner> corners;
    std::array<std::vector<cv::Point2d>, 2> centres_px;  // finder centres, frame pixels
    std::array<std::vector<cv::Point2d>, 2> centres_mm;  // ... on their cards
};

// Samples the finders' outer edges to a fraction of a pixel on a grey frame.
// No value when too few edge points are found to pin a line down.
std::optional<CodeEdges> find_code_edges(const cv::Mat& gray, const CodeScale& left,
                                         const CodeScale& right);

// The code with its finders' centres told from their outer edges. Each
// finder's four outer edges are fitted as lines (in the picture an ideal
// pinhole camera would take, when `lens` is given) and its centre is where
// the diagonals of the square they bound cross: perspective keeps that
// crossing the image of the square's centre, and the edges lie between the
// finder's dark ring and its light separator, where dark data modules beyond
// the separator, smeared by blur, do not pull them as they pull a centre of
// darkness. The finders' widths (seven modules each) against their spacing
// also tell the code's size where the box misled its reading by a version.
// Finders whose edges cannot be fitted keep their centres; with a lens, the
// result is the code through it (as `through_lens` gives it).
CodeScale edge_centred(const cv::Mat& gray, const CodeScale& code, const LensModel* lens);

struct RadialFit {
    double k = 0.0;             // the best coefficient
    double cost_at_zero = 0.0;  // squared pixel residuals without a lens
    double cost = 0.0;          // ... with the best coefficient
    double noise = 0.0;         // the residual's variance per degree of freedom at k
    bool significant = false;   // k explains clearly more than the noise
};

// The coefficient that makes the edges straightest and the cards' points
// flattest, for frames of `size`.
std::optional<RadialFit> fit_radial(const CodeEdges& edges, cv::Size size);

// Squared pixel residuals of the edges through coefficient `k` (lines and
// plane together); exposed for tests.
double radial_cost(const CodeEdges& edges, cv::Size size, double k);

// The estimate pooled over a still camera's frames. Looks at every frame
// while the pool fills, then at one in LATER_EVERY, so that a steady camera
// pays almost nothing for it.
class LensSelfEstimate {
  public:
    static constexpr int POOL = 9;
    static constexpr int LATER_EVERY = 90;

    // Whether this frame should be looked at; counts it.
    bool due();
    // Adds one frame's codes; true when the estimate changed.
    bool add(const cv::Mat& gray, const CodeScale& left, const CodeScale& right);
    // Adds one frame's fit as it is (for tests and for `add`).
    bool add_fit(const std::optional<RadialFit>& fit);

    // The current coefficient: 0 until some frame showed a lens clearly.
    double k() const { return k_; }
    int frames_fitted() const { return static_cast<int>(pool_.size()); }
    void set_size(cv::Size size);
    cv::Size size() const { return size_; }
    void reset();

  private:
    cv::Size size_;
    std::deque<double> pool_;
    long seen_ = 0;
    double k_ = 0.0;
};
