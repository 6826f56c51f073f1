// The needle's own scale against the codes', told by its handle.
//
// The codes measure in their own plane. A card holder set off the block's
// centre line puts the needle nearer to or farther from the camera than the
// codes, and every length along it is then read in the wrong scale: a needle
// 15 mm behind cards 250 mm from the camera looks 6 % shorter against them.
// The handle is a ruler in the needle's own plane, HANDLE_LEN_MM between its
// two ends; where both are seen clearly, its length through the codes' plane
// over HANDLE_LEN_MM is the needle's scale against the codes'.
//
// An offset belongs to the set-up, not to a frame: the frames' ratios are
// pooled (the median of a window), and the scale is changed only when the
// pool shows it clearly: off 1 by several standard errors (taken from the
// pool's own spread, never below what one frame's ends can tell) and by more
// than a needle leaning out of the plane can explain (the handle's ratio then
// tells the perspective along the handle, not the needle's scale). Short of
// that the codes' scale stands untouched.
#pragma once

#include <deque>
#include <optional>

// One frame's handle: its length through the codes' plane over its true
// length, and that frame's own uncertainty of the ratio.
struct HandleSighting {
    double ratio = 1.0;
    double sigma = 0.0;
};

struct NeedleScaleVerdict {
    // Lengths along the needle read through the codes' plane, per true
    // length: 1 leaves the codes' scale alone.
    double ratio = 1.0;
    // False when the pool shows a clear offset, yet too uncertain a one to
    // correct the frame's needle by.
    bool trusted = true;
};

// How far from 1 the handle's ratio may lie for a needle entering the block
// in the cards' plane yet leaning out of it by up to MOST_LEAN_DEG: its
// handle then stands nearer or farther than the insertion point, and the
// perspective's scale changes along it, so its length grows by about twice
// its lift out of the plane over the camera's distance (plus a little
// foreshortening). The lift comes from the needle's angle to the surface
// and `handle_centre_mm`, the handle's middle's distance from the insertion
// point; the camera's distance is taken no larger than half the view's
// width `view_width_mm` (a field of view no wider than 90 degrees). Within
// this the handle cannot tell an offset from a lean.
double lean_allowance(double angle_deg, double handle_centre_mm, double view_width_mm);

// What a pooled ratio with its standard error means for a needle of which
// `visible_mm` (through the codes' plane) is measured, beyond `allowance`.
NeedleScaleVerdict judge_needle_scale(double pooled, double standard_error, double visible_mm,
                                      double allowance);

class NeedleScalePool {
  public:
    static constexpr double MOST_LEAN_DEG = 6.0;
    static constexpr int POOL = 15;
    // A ratio farther from 1 than this is no offset a card holder can make
    // (a card 40 mm off at 250 mm): a failed measurement.
    static constexpr double MOST_DEVIATION = 0.15;
    // A frame's own ends are trusted to no better than this per end, pixels
    // (the compression's blocks, a handle's slightly irregular end).
    static constexpr double LEAST_END_SIGMA_PX = 0.5;

    // Adds a frame's handle, of `handle_px` pixels through the codes' plane;
    // a ratio beyond MOST_DEVIATION is left out.
    void add(const HandleSighting& sighting, double handle_px);
    // The pooled ratio, while there is one.
    std::optional<double> ratio() const;
    double standard_error() const;
    NeedleScaleVerdict verdict(double visible_mm, double allowance) const;
    int frames() const { return static_cast<int>(pool_.size()); }
    void reset() { pool_.clear(); }

  private:
    std::deque<HandleSighting> pool_;
};
