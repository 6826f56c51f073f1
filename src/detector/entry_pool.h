// The shaft's entry into translucent silicone, read from a still needle over
// several frames.
//
// Through silicone of low opacity the shaft's line across the top face only
// dims where it enters (see line_entry.h). On a small noisy picture one
// frame's line may not place that step: its levels stand too little out of
// the line's scatter, or the step fits as well over too long a stretch. A
// student holds the needle still for many frames while reading the display,
// and the frames then differ by the sensor's noise, the compression and a
// little camera shake, not by the needle: the line's evidence adds up over
// them, N frames cutting the noise by the square root of N.
//
// Each frame's line is kept in the needle's own coordinate, millimetres along
// the needle from its handle's upper end, so that shake, which moves the
// picture and the codes alike, and the rectified view's whole-pixel origin
// leave it in place. While the needle stands as the pool's frames show it
// in the codes' plane (its upper end as far above the surface within
// STILL_MM, its axis turned by no more than STILL_AXIS_DEG), the frames'
// lines are averaged and the step is placed on the mean line by the same
// rules as on one frame's: the same strength and the same spread of its
// place. The mean line's own scatter about its two levels keeps what does
// not average away (the face's texture, a line that fades rather than
// steps), so a line with no one place of its step stays unplaced however
// many frames are pooled. The rows' noise is not independent along a
// line (compression blocks, blur): the step's spread over the frames, each a
// whole line's own estimate, tells how much more it scatters than the rows'
// scatter claims, and the rules are applied to the larger of the two. A
// needle that moves starts the pool afresh, so that one being pushed in is
// read frame by frame.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

// One frame's line across the top face.
struct EntryEvidence {
    // The needle's pose in the codes' plane: how far its handle's upper end
    // stands above where its axis crosses the block's surface (millimetres
    // along the needle; pushing it in or pulling it out changes this one for
    // one), and its axis's direction (degrees).
    double standing_mm = 0;
    double axis_deg = 0;
    // Each row's ink across the line, oriented so that the shaft in front of
    // the face is positive; row k lies `first_mm + k * row_mm` along the
    // needle from its upper end.
    std::vector<double> ink;
    double first_mm = 0;
    double row_mm = 1;
    // The face's lower edge's blur, rows [edge_from, edge_to) of `ink`, and
    // the least run of rows either side of the step.
    int edge_from = 0, edge_to = 0;
    int least_rows = 2;
};

// What a step must show to place the entry.
struct StepRules {
    double least_t = 6.0;           // standard errors of the step
    double most_transmitted = 0.8;  // of the line's level, below the step
    double most_places_mm = 1.0;    // along the needle, every place that fits nearly as well
};

struct PooledEntry {
    double along_mm = 0;  // from the needle's upper end
    double t = 0;         // the step over its standard error, all noise counted
    double places_mm = 0;  // how far along the needle the step fits nearly as well
    double inflation = 1;  // the step's spread over the frames over what the rows' scatter claims
    int frames = 0;
};

// The entry that the frames' lines, averaged row for row along the needle,
// place by `rules`; the frames are taken as showing the same needle. No
// value with fewer than EntryStepPool::LEAST_FRAMES of them.
std::optional<PooledEntry> pooled_entry(const std::vector<const EntryEvidence*>& frames,
                                        const StepRules& rules);

class EntryStepPool {
  public:
    // How far the needle may move between frames and still count as the
    // same: half the millimetre the step's place must be known to, and
    // three quarters of the degree the angle is shown to. Both lie above
    // what a still needle's upper end and short axis scatter by between
    // frames of a small noisy picture.
    static constexpr double STILL_MM = 0.5;
    static constexpr double STILL_AXIS_DEG = 0.75;
    // Frames kept: about a second of a webcam's.
    static constexpr int POOL = 30;
    // The step's spread over the frames is told by no fewer.
    static constexpr int LEAST_FRAMES = 3;

    // Whether `e` shows the needle where the pool's frames do (the median of
    // their poses); true for an empty pool.
    bool still(const EntryEvidence& e) const;
    // The entry the pool's frames and `latest` place together; `latest` is
    // taken alone when the needle moved.
    std::optional<PooledEntry> place_with(const EntryEvidence& latest, const StepRules& rules) const;
    // Adds a frame; one whose needle moved starts the pool afresh.
    void add(EntryEvidence e);
    int frames() const { return static_cast<int>(pool_.size()); }
    void reset() { pool_.clear(); }

  private:
    std::deque<EntryEvidence> pool_;
};
