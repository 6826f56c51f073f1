// A cheap look at a grey frame for the one thing a QR code cannot hide: its
// finder patterns. Each is a dark square ring round a dark centre, so a line
// through its middle crosses dark and light runs in the ratio 1:1:3:1:1,
// along the row and along the column alike, at one module size. Sensor noise,
// a blank or saturated picture, stripes and most textures show few such
// crossings, almost never at the same spot in both directions on several rows
// in a row, and hardly ever three of them standing as a code's three finders
// stand. OpenCV's QR search costs tens to hundreds of milliseconds on a
// region of noise; this screen costs a few milliseconds for the whole frame
// and tells which regions are worth that search at all.
#pragma once

#include <algorithm>
#include <array>
#include <vector>

#include <opencv2/core.hpp>

// The upright box round a code's outline (its four corners in the frame).
inline cv::Rect2d outline_bounds(const std::array<cv::Point2d, 4>& outline) {
    double x0 = outline[0].x, x1 = x0, y0 = outline[0].y, y1 = y0;
    for (const cv::Point2d& p : outline) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

class FinderScreen {
  public:
    // A spot where both a row and a column cross a finder-like pattern.
    struct Finder {
        cv::Point2d centre;
        double module_px = 0.0;
        int support = 0;  // rows that confirmed it
    };

    // Finder patterns this small cannot be told from noise. A marker's
    // modules are larger: a 35 mm code of version 4 at 2.5 px/mm has 2.6
    // pixels a module.
    static constexpr double LEAST_MODULE_PX = 1.4;
    // A finder's centre is three modules high, so even at the smallest
    // modules three rows cross it; noise confirms a spot on one row, seldom
    // two. Where two confirmed finders stand as a code's, a third at its
    // place needs less: a smaller finder (the far side of a code a wide lens
    // stretches) under motion blur may keep its light ring on one row only,
    // and the code's reading measures each finder's rings itself.
    static constexpr int LEAST_SUPPORT = 3;
    // A code's three finders stand at three of its corners: two sides of one
    // length at a right angle from the corner finder, N - 7 modules long for
    // a code N modules across (21 to 41), all three of one module size. The
    // bounds leave room for perspective (a camera turned by 20 degrees) and
    // for the screen's own error in module size.
    static constexpr double MODULE_RATIO = 1.4;
    static constexpr double LEAST_SIDE_MODULES = 11.0;
    static constexpr double MOST_SIDE_MODULES = 40.0;
    static constexpr double SIDE_RATIO = 1.35;
    static constexpr double RIGHT_ANGLE_TOLERANCE_DEG = 25.0;
    // The outlines allow what perspective through a lens of about 110
    // degrees does to a code near the frame's corner: a stretch along the
    // ray of 1 / cos of the angle off the axis (1.6 at 50 degrees) and the
    // shear that comes with it.
    static constexpr double WIDE_SIDE_RATIO = 1.7;
    static constexpr double WIDE_RIGHT_ANGLE_TOLERANCE_DEG = 40.0;

    // Looks over `gray`, 8-bit single-channel, of any size.
    explicit FinderScreen(const cv::Mat& gray);

    const std::vector<Finder>& finders() const { return finders_; }
    // Finder patterns, confirmed on `least_support` rows or more, whose
    // centre lies in `area`.
    std::vector<Finder> finders_in(const cv::Rect& area, int least_support = LEAST_SUPPORT) const;
    // Whether `area` shows three finder patterns standing as one code's do,
    // and so is worth OpenCV's search.
    bool may_hold_code(const cv::Rect& area) const;
    // Where codes may stand, seen at any angle a wide lens gives them: the
    // outline of each three finders in `area` that stand as one code's do,
    // its module size taken from the finders. A sheared or stretched code
    // that OpenCV's search passes over is found here; what is found still
    // has to be read as a code. Outlines whose third finder only one or two
    // rows confirmed come after all the others.
    std::vector<cv::Rect> code_outlines(const cv::Rect& area) const;

    // Three of some finders, given by the rows that confirmed each, that
    // might be one code's: the corner finder and the two beside it (b < c).
    // Those with fewer finders short of LEAST_SUPPORT rows come first, and
    // none with more than `most_weak` such.
    struct Triple {
        std::size_t corner, b, c;
        int weak;  // how many of the three are short of LEAST_SUPPORT rows
    };
    static std::vector<Triple> triples(const std::vector<int>& support, int most_weak);

  private:
    std::vector<Finder> finders_;
};
