/*
 * Builds single-line JSON text by plain string concatenation, without a trailing newline. For a
 * detection result, shape_of is asked once and the keys are then appended to a Line in order,
 * returning as soon as that shape has nothing more to carry, so the order of the statements is the
 * order of the keys. The summary and the two motion episodes are put together directly from
 * strings. Real-valued measurements go through shortest_double, so they read back unchanged.
 */
#include "tools/result_json.h"

#include <charconv>
#include <string>

namespace {

// Holds an object that stays open until finish() adds the brace. The constructor writes the first
// member, so key() can put a comma in front without checking, and exactly one value has to follow
// each key. Line(7).key("a").boolean(true).finish() gives {"frame": 7, "a": true}.
class Line {
  public:
    explicit Line(int frame) { text_ = "{\"frame\": " + std::to_string(frame); }

    Line& key(const char* name) {
        text_ += ", \"";
        text_ += name;
        text_ += "\": ";
        return *this;
    }
    Line& raw(const std::string& s) {
        text_ += s;
        return *this;
    }
    Line& boolean(bool b) { return raw(b ? "true" : "false"); }
    Line& integer(int v) { return raw(std::to_string(v)); }
    Line& point(const cv::Point& p) {
        return raw("[" + std::to_string(p.x) + "," + std::to_string(p.y) + "]");
    }
    // An empty value still writes null, because the key before it is already in the text. The
    // writer is not handed the Line, so it must append to this same one itself.
    template <typename T, typename F>
    Line& optional(const std::optional<T>& v, F write) {
        if (!v) return raw("null");
        write(*v);
        return *this;
    }
    std::string finish() { return text_ + "}"; }

  private:
    std::string text_;
};

std::string box(const BBox& b) {
    return "[" + std::to_string(b.x) + "," + std::to_string(b.y) + "," + std::to_string(b.w) + "," +
           std::to_string(b.h) + "]";
}

}  // namespace

std::string shortest_double(double value) {
    // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
    // the error code needs no check. to_chars writes no terminator, hence the string is built from
    // the two pointers. 0.5 becomes 0.5 and 3.0 becomes 3.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

std::string result_to_json(int frame, const DetectionResult& r) {
    Line line(frame);
    // These writers capture the line by reference, so their text lands right after the key that
    // was just appended.
    auto write_box = [&line](const BBox& b) { line.raw(box(b)); };
    auto write_point = [&line](const cv::Point& p) { line.point(p); };
    auto write_int = [&line](int v) { line.integer(v); };
    auto write_real = [&line](double v) { line.raw(shortest_double(v)); };

    const DetectionShape shape = shape_of(r);
    line.key("qr_detected").boolean(r.qr_detected);
    line.key("qr_l").optional(r.qr_l, write_box);
    line.key("qr_r").optional(r.qr_r, write_box);
    // Only this shape gets "qr_ready"; the others go straight on to "roi_valid".
    if (shape == DetectionShape::MarkersNotReady) {
        line.key("qr_ready").boolean(r.qr_ready.value_or(false));
        return line.finish();
    }
    // A flag that was not set is written as false rather than null, so readers find a boolean
    // here.
    line.key("roi_valid").boolean(r.roi_valid.value_or(false));
    if (shape == DetectionShape::RegionInvalid) return line.finish();
    line.key("surface_detected").boolean(r.surface_detected.value_or(false));
    if (shape == DetectionShape::SurfaceNotFound) return line.finish();
    line.key("roi").optional(r.roi, [&line](const std::array<int, 4>& roi) {
        line.raw("[" + std::to_string(roi[0]) + "," + std::to_string(roi[1]) + "," +
                 std::to_string(roi[2]) + "," + std::to_string(roi[3]) + "]");
    });
    line.key("surface_y").optional(r.surface_y, write_int);
    line.key("needle_detected").boolean(r.has_needle());
    if (shape == DetectionShape::NeedleNotFound) return line.finish();
    line.key("top").optional(r.top, write_point);
    line.key("bottom").optional(r.bottom, write_point);
    line.key("insert").optional(r.insert, write_point);
    line.key("needle_tip").optional(r.needle_tip, write_point);
    line.key("roi_corners").optional(r.roi_corners, [&line](const std::array<cv::Point, 4>& c) {
        line.raw("[");
        for (std::size_t i = 0; i < c.size(); ++i) {
            if (i > 0) line.raw(",");
            line.point(c[i]);
        }
        line.raw("]");
    });
    line.key("insertion_mm").optional(r.insertion_mm, write_int);
    line.key("exposed_mm").optional(r.exposed_mm, write_int);
    line.key("angle").optional(r.angle, write_int);
    line.key("raw_insertion_mm").optional(r.raw_insertion_mm, write_real);
    line.key("raw_angle").optional(r.raw_angle, write_real);
    // Only the precise estimator judges its frames; the standard estimator's
    // lines keep exactly their keys.
    if (r.reliable) line.key("reliable").boolean(*r.reliable);
    // Tests whether the flag is set, not its value: one set to false is still written, as false.
    if (r.top_hidden) line.key("top_hidden").boolean(*r.top_hidden);
    return line.finish();
}

std::string summary_to_json(const std::optional<EvaluationSummary>& summary, bool calibrated,
                            std::optional<double> lens_k,
                            std::optional<std::optional<double>> needle_scale) {
    // The tail shared by both returns. It starts with a comma because it follows either the null
    // or the closed summary object.
    std::string lens = std::string(", \"calibrated\": ") + (calibrated ? "true" : "false");
    if (lens_k) lens += ", \"lens_k\": " + shortest_double(*lens_k);
    // The outer optional decides whether the key appears, the inner one what it holds: unset
    // writes no key, set but empty writes null, and set to 1.5 writes 1.5.
    if (needle_scale) {
        lens += ", \"needle_scale\": " +
                (*needle_scale ? shortest_double(**needle_scale) : std::string("null"));
    }
    if (!summary) return "{\"summary\": null" + lens + "}";
    return "{\"summary\": {\"depth\": " + shortest_double(summary->depth) +
           ", \"angle\": " + shortest_double(summary->angle) + "}" + lens + "}";
}

namespace {

// Values go in unquoted and must already be JSON text. A size above 1 means a member follows the
// opening brace, so all but the first get a comma; an empty list gives {}.
std::string fields(std::initializer_list<std::pair<const char*, std::string>> items) {
    std::string text = "{";
    for (const auto& [name, value] : items) {
        if (text.size() > 1) text += ", ";
        text += "\"";
        text += name;
        text += "\": " + value;
    }
    return text + "}";
}

}  // namespace

std::string insertion_to_json(const Insertion& i) {
    return "{\"insertion\": " +
           fields({{"start_s", shortest_double(i.start_s)},
                   {"end_s", shortest_double(i.end_s)},
                   {"mean_speed_mm_s", shortest_double(i.mean_speed_mm_s)},
                   {"peak_speed_mm_s", shortest_double(i.peak_speed_mm_s)},
                   {"angle_drift_deg", shortest_double(i.angle_drift_deg)},
                   {"dwell_s", shortest_double(i.dwell_s)}}) +
           "}";
}

// The order of this list is the order of the keys. The cycles are written as an integer, the rest
// as reals.
std::string lift_thrust_to_json(const LiftThrustEpisode& e) {
    return "{\"lift_thrust\": " +
           fields({{"start_s", shortest_double(e.start_s)},
                   {"end_s", shortest_double(e.end_s)},
                   {"cycles", std::to_string(e.cycles)},
                   {"amplitude_mm", shortest_double(e.amplitude_mm)},
                   {"frequency_hz", shortest_double(e.frequency_hz)},
                   {"amplitude_cv", shortest_double(e.amplitude_cv)},
                   {"period_cv", shortest_double(e.period_cv)}}) +
           "}";
}
