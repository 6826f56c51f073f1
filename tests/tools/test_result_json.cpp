/*
 * Pins the JSON text written for one detection result and for an evaluation summary. Where
 * spacing, key order or number form matters, the returned string is compared directly; elsewhere
 * it is parsed back and inspected as a tree. The longer record shapes start from one fully filled
 * result, and single flags are then changed to reach the other shapes.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/result_json.h"

namespace {

DetectionResult full_result() {
    DetectionResult r;
    r.qr_detected = true;
    r.qr_l = BBox{1, 2, 30, 40};
    r.qr_r = BBox{500, 2, 31, 41};
    r.roi_valid = true;
    r.surface_detected = true;
    r.roi = std::array<int, 4>{40, 2, 480, 300};
    r.surface_y = 300;
    r.needle_detected = true;
    r.top = cv::Point(200, 50);
    r.bottom = cv::Point(201, 120);
    r.insert = cv::Point(203, 300);
    // Left empty on purpose: the key still has to appear, as null, and counts towards the 19 keys
    // expected below.
    r.needle_tip = std::nullopt;
    r.roi_corners = std::array<cv::Point, 4>{cv::Point(1, 2), cv::Point(3, 4), cv::Point(5, 6),
                                             cv::Point(7, 8)};
    r.insertion_mm = 0;
    r.exposed_mm = 41;
    r.angle = 89;
    r.raw_insertion_mm = 0.1;
    // Needs 16 significant digits; printing with 15 would round it to 89.5.
    r.raw_angle = 89.49999999999999;
    return r;
}

}  // namespace

TEST(ResultJson, EachShapeCarriesItsKeysInRecordOrder) {
    DetectionResult not_ready;
    not_ready.qr_ready = false;
    EXPECT_EQ(
        result_to_json(0, not_ready),
        R"({"frame": 0, "qr_detected": false, "qr_l": null, "qr_r": null, "qr_ready": false})");

    DetectionResult invalid;
    invalid.qr_detected = true;
    invalid.qr_l = BBox{1, 2, 30, 40};
    invalid.qr_r = BBox{5, 2, 30, 40};
    invalid.roi_valid = false;
    EXPECT_EQ(result_to_json(7, invalid),
              R"({"frame": 7, "qr_detected": true, "qr_l": [1,2,30,40], "qr_r": [5,2,30,40], )"
              R"("roi_valid": false})");

    DetectionResult no_surface = invalid;
    no_surface.roi_valid = true;
    no_surface.surface_detected = false;
    EXPECT_EQ(nlohmann::json::parse(result_to_json(1, no_surface)).size(), 6u);

    // The points and angles from full_result() are still set here, so their absence from the
    // output shows that the flag alone cuts the record short.
    DetectionResult no_needle = full_result();
    no_needle.needle_detected = false;
    // ordered_json keeps the keys as written; plain json would sort them and hide their order.
    const auto nn = nlohmann::ordered_json::parse(result_to_json(2, no_needle));
    std::vector<std::string> keys;
    for (const auto& [k, v] : nn.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"frame", "qr_detected", "qr_l", "qr_r", "roi_valid",
                                              "surface_detected", "roi", "surface_y",
                                              "needle_detected"}));
}

TEST(ResultJson, FullResultValuesAndShortestReals) {
    const auto j = nlohmann::ordered_json::parse(result_to_json(3, full_result()));
    EXPECT_EQ(j.size(), 19u);  // frame + the 18 keys of a full result
    EXPECT_TRUE(j["needle_tip"].is_null());
    EXPECT_EQ(j["roi_corners"], nlohmann::json::parse("[[1,2],[3,4],[5,6],[7,8]]"));
    EXPECT_EQ(j["insert"], nlohmann::json::parse("[203,300]"));
    EXPECT_EQ(j["raw_angle"].get<double>(), 89.49999999999999);
    // The trailing comma is part of the match, so a longer form such as 0.10000000000000001 fails.
    EXPECT_NE(result_to_json(3, full_result()).find("\"raw_insertion_mm\": 0.1,"),
              std::string::npos);

    // Each value must read back as exactly the same double, with no tolerance.
    for (double v : {0.1, 1.0 / 3.0, 12.5, 0.0, 1e-300, 39.99999999999999}) {
        EXPECT_EQ(std::stod(shortest_double(v)), v) << shortest_double(v);
    }
    EXPECT_EQ(shortest_double(12.5), "12.5");

    // Both flags are unset in full_result() and add no keys there; once set, they follow raw_angle
    // and close the record.
    DetectionResult judged = full_result();
    judged.reliable = false;
    judged.top_hidden = true;
    EXPECT_NE(result_to_json(3, judged).find(R"("raw_angle": 89.49999999999999, )"
                                             R"("reliable": false, "top_hidden": true})"),
              std::string::npos);
    EXPECT_EQ(summary_to_json(std::nullopt, false), R"({"summary": null, "calibrated": false})");
    EXPECT_EQ(summary_to_json(EvaluationSummary{11.5, 60.25}, true),
              R"({"summary": {"depth": 11.5, "angle": 60.25}, "calibrated": true})");
    EXPECT_EQ(summary_to_json(std::nullopt, false, -0.125),
              R"({"summary": null, "calibrated": false, "lens_k": -0.125})");
    EXPECT_EQ(summary_to_json(std::nullopt, true, std::nullopt, std::optional<double>(0.9375)),
              R"({"summary": null, "calibrated": true, "needle_scale": 0.9375})");
    // An empty optional passed explicitly writes null, whereas leaving the argument out, as above,
    // drops the key. A lens_k of zero is still written, as 0.
    EXPECT_EQ(summary_to_json(std::nullopt, false, 0.0, std::optional<double>()),
              R"({"summary": null, "calibrated": false, "lens_k": 0, "needle_scale": null})");
}
