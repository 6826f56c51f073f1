// Where a needle's shaft enters a translucent block, told from the line it
// draws across the block's top face when the camera looks down on it.
//
// In front of the face the shaft is seen as it is; inside the block it is
// seen through the silicone, dimmed by its transmission but on the same line.
// The entry is where the line's level steps down. On a noisy low-resolution
// picture one pixel of the line says little: each row's whole cut across the
// line (its "ink" against the face beside it) is summed, and the two levels
// are averaged along as much of the line as each side offers, in the top face
// and, where the line shows no change at the face's lower edge, past it on
// the front face too. A step that still does not stand out of the line's own
// scatter leaves the entry unknown.
//
// The same line tells where a handle that reaches onto the face ends: the
// line's cut changes there from the handle's to the shaft's.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

// Rows a blurred edge between two levels spreads over in a profile of row
// levels: the step between the levels read `reach` rows either side of the
// edge at fractional row `at`, over its steepest slope (for a Gaussian blur
// about 2.5 of its deviations). At least one row; no value when the profile
// does not reach that far or shows no step.
std::optional<double> edge_spread_rows(const std::vector<double>& levels, double at, int reach);

// Each row's ink across a line through the one-channel 8-bit image `value`:
// the sum over the pixels within `half_width` of the line's centre `x_of(y)`
// on row y of their difference from the face's level: the median of the
// pixels `side` wide just beyond the window on either side, on the row and its
// two neighbours. Rows [y0, y1); a row the window or its sides leave the image
// on ends the profile.
std::vector<double> line_ink(const cv::Mat& value, int y0, int y1,
                             const std::function<double(int)>& x_of, double half_width,
                             double side);

// A line's step down, between rows.
struct LineStep {
    double row = 0;          // fractional index in the profile: the step lies between two rows
    double before = 0;       // the line's level above the step
    double after = 0;        // ... and below it
    double t = 0;            // the step over its standard error
    double sigma = 0;        // the scatter of one row about the levels it was judged by
    bool past_edge = false;  // the level below was read past the face's lower edge too
    // The first and last place the step fits nearly as well (within three
    // standard errors), as `row`.
    double first_row = 0, last_row = 0;
};

// The best step down in `ink` (one value a row) from row `from` on, with the
// face's lower edge spreading over rows [edge_from, edge_to) (left out;
// `edge_from` = size for no edge inside the profile). Below the step the level
// is read down to the edge, and past it as well when the line shows no change
// across the edge (fewer than two rows on a side count as no sign of one).
// Kept when the line above is read over at least `least_rows` rows, the step
// stands out by `least_t` standard errors of the difference, taken from the
// scatter about the levels, the line below keeps at most `most_transmitted`
// of the level above, and the levels `least_rows` either side of the step
// differ by half the step and clearly (a line sliding from one level to
// another has no one place of its step). With `least_sigma`, a row's scatter
// is taken as at least that for the step's strength and place: noise that
// runs along the line (compression blocks, blur) moves the levels more than
// the rows' own scatter about them shows.
std::optional<LineStep> line_step_down(const std::vector<double>& ink, int from, int edge_from,
                                       int edge_to, int least_rows, double least_t,
                                       double most_transmitted, double least_sigma = 0.0);

// The one change of level in `ink` over rows [from, to), either way, blurred
// over a ramp `blur_rows` wide (the picture's blur): the levels on either side
// read over at least `least_rows` rows each, the change over its standard
// error from the scatter about them as `t`, and every place that fits within
// three standard errors of the best as the range of its place. No value
// where the levels next to the change, `least_rows` either side of its blur,
// differ by less than half of it (a line sliding from one level to another
// has no one place of its change).
std::optional<LineStep> line_change(const std::vector<double>& ink, int from, int to,
                                    int least_rows, double blur_rows);
