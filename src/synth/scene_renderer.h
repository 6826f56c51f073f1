// Renders the side view the measurement engine expects: a dark, colourless
// background above a bright silicone block, two QR codes standing left and
// right of the insertion area, and a needle (a wide handle on a thin shaft)
// entering the surface. Everything that does not move is drawn once in the
// constructor, so a frame costs a copy, two small pastes, the needle and the
// noise. The same parameters, seed and frame index always give the same
// image.
#pragma once

#include <array>

#include <opencv2/core.hpp>

#include "synth/scene_params.h"
#include "synth/scene_truth.h"

class SceneRenderer {
  public:
    // The parameters must pass `validate_scene_params`; otherwise throws
    // std::invalid_argument with its message.
    explicit SceneRenderer(SceneParams params);

    const SceneParams& params() const { return params_; }

    // Renders with the scene's own pose.
    cv::Mat render(int frame_index, SceneTruth* truth = nullptr) const;
    // Renders with another pose, for scripted scenes that move the needle.
    // Poses outside the frame are clipped, not refused.
    cv::Mat render(int frame_index, const NeedlePose& pose, SceneTruth* truth = nullptr) const;
    // As `render`, reusing `frame`'s buffer when it already has the right size.
    void render_into(cv::Mat& frame, int frame_index, const NeedlePose& pose,
                     SceneTruth* truth = nullptr) const;

    // The truth of a frame without drawing it.
    SceneTruth truth(int frame_index, const NeedlePose& pose) const;

  private:
    struct Marker {
        cv::Mat patch;     // blurred card with a margin of background around it
        cv::Point origin;  // nominal top-left corner of the patch in the frame
        cv::Rect box;      // nominal module area in the frame
    };
    struct FrameRandom {
        std::array<cv::Point, 2> jitter;
        cv::Point noise_offset;
        cv::Point shake;
    };

    FrameRandom _frame_random(int frame_index) const;
    void _build_static();
    void _build_markers();
    void _build_noise();
    void _draw_needle(cv::Mat& frame, const SceneTruth& truth) const;
    void _add_noise(cv::Mat& frame, const FrameRandom& random) const;
    double _gain(double x, double y) const;

    SceneParams params_;
    cv::Mat static_layer_;
    std::array<Marker, 2> markers_;
    // Noise a little larger than the frame, read at a random offset per
    // frame, split into a positive and a negative part so that adding it is
    // two saturating 8-bit operations.
    cv::Mat noise_pos_;
    cv::Mat noise_neg_;
};

// Top row of the markers' modules that a scene uses: the explicit one, or the
// default placement described at `SceneParams::marker_top_y`.
int scene_marker_top_y(const SceneParams& params);
