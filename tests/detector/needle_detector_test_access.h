// Reaches the engine's private operations from tests only.
#pragma once

#include "detector/needle_detector.h"

class NeedleDetectorTestAccess {
  public:
    static auto detect_qr_pair(NeedleDetector& d, const cv::Mat& f) { return d.detect_qr_pair(f); }
    static BBox bbox_from_points(const cv::Point2f* pts) {
        return NeedleDetector::_bbox_from_points(pts);
    }
    static cv::Mat mask_black_background_bgr(const cv::Mat& bgr) {
        return NeedleDetector::mask_black_background_bgr(bgr);
    }
    static std::optional<int> detect_surface(const cv::Mat& gray) {
        return NeedleDetector::detect_surface(gray);
    }
    static cv::Mat preprocess_energy_hp(const cv::Mat& bgr) {
        return NeedleDetector::preprocess_energy_hp(bgr);
    }
    static cv::Mat preprocess(const cv::Mat& gray) { return NeedleDetector::preprocess(gray); }
    static std::optional<NeedleLine> find_needle_line(const cv::Mat& edges) {
        return NeedleDetector::find_needle_line(edges);
    }
    static std::optional<NeedleLine> pick_needle_line(const std::vector<cv::Vec4i>& segs) {
        return NeedleDetector::_pick_needle_line(segs);
    }
    static cv::Point refine_top(const cv::Mat& edges, const NeedleLine& line, cv::Size size) {
        return NeedleDetector::refine_top(edges, line, size);
    }
    static cv::Point calc_handle_bottom(const NeedleDetector& d, cv::Point top, double angle) {
        return d.calc_handle_bottom(top, angle);
    }
    static JunctionResult detect_junction(const NeedleDetector& d, const cv::Mat& edges,
                                          cv::Point estimated_bottom, double angle) {
        return d.detect_junction(edges, estimated_bottom, angle);
    }
    static std::optional<int> pick_junction(const std::vector<int>& widths) {
        return NeedleDetector::_pick_junction(widths);
    }
    static std::array<cv::Point, 4> calc_roi_corners(double cx, double cy, double dx, double dy,
                                                     double pdx, double pdy, int start, int end,
                                                     int width) {
        return NeedleDetector::_calc_roi_corners(cx, cy, dx, dy, pdx, pdy, start, end, width);
    }
    // Makes the detector use the detect-and-decode calls as written.
    static void use_literal_qr_calls(NeedleDetector& d) { d.detect_only_qr_ = false; }
    // Makes every detector built from now on use the detect-and-decode calls
    // as written (false: back to the per-build choice).
    static void force_literal_qr_calls(bool on) { NeedleDetector::force_literal_qr_calls_ = on; }
    static bool uses_literal_qr_calls(const NeedleDetector& d) { return !d.detect_only_qr_; }
    // On: measures the next region on a second core whatever the machine's
    // core count; off: keeps the whole frame step on the calling thread.
    static void set_second_core(NeedleDetector& d, bool on) { d.use_second_core_ = on; }
    // Keeps the frame step of every detector built from now on to one core
    // (false: back to the per-machine choice).
    static void force_one_core(bool on) { NeedleDetector::force_one_core_ = on; }
    static bool uses_second_core(const NeedleDetector& d) { return d.use_second_core_; }
    // Frames whose region was measured in advance on the second core, and
    // whether the advance measurement could be used.
    static long region_guess_hits(const NeedleDetector& d) { return d.region_guesses_.hits; }
    static long region_guess_misses(const NeedleDetector& d) { return d.region_guesses_.misses; }
    static void set_mm_per_pixel(NeedleDetector& d, double v) { d.mm_per_pixel_ = v; }
    // How often the precise estimator has run its search for small codes.
    static long small_code_searches(const NeedleDetector& d) { return d.small_code_searches_; }
    // How many regions (each look counted) it has handed to OpenCV's search.
    static long small_code_regions(const NeedleDetector& d) { return d.small_code_regions_; }

    static std::optional<BBox> search_other_code(const NeedleDetector& d, const cv::Mat& gray,
                                                 const BBox& found) {
        return d._search_other_code(gray, found);
    }
    // Locks the marker tracker on exactly these boxes, as six sightings would.
    static void lock_markers(NeedleDetector& d, const BBox& l, const BBox& r) {
        for (int i = 0; i < 6; ++i) d.qr_tracker_.update(l, r);
    }
};
