/*
 * Paints a measurement onto the caller's frame in place, going only as far as detection got: a
 * notice when the markers are missing, else boxes and region, then the needle's points, then the
 * read-out beside the insertion point. The protractor is a separate pass that draws on a copy and
 * blends it back. Guide geometry and read-out strings come from helpers that touch no image.
 */
#include "detector/detector_drawer.h"

#include <array>
#include <cmath>
#include <numbers>

#include <opencv2/imgproc.hpp>

namespace {

constexpr int FONT = cv::FONT_HERSHEY_SIMPLEX;

struct GuideStyle {
    int angle;
    cv::Scalar color;
};

const std::array<GuideStyle, 4> GUIDE_STYLES{{
    {30, cv::Scalar(100, 100, 255)},
    {45, cv::Scalar(100, 255, 255)},
    {60, cv::Scalar(100, 255, 100)},
    {90, cv::Scalar(255, 255, 255)},
}};

constexpr int LABEL_GAP = 20;

// Turns a polar offset into a pixel, cutting fractions toward zero: from (100, 200) with length 80
// at 60 degrees, (140.0, 130.7) becomes (140, 130).
cv::Point ray_point(cv::Point center, double length, double phi_degrees) {
    double phi = phi_degrees * std::numbers::pi / 180.0;
    // Screen rows grow downward, so a counter-clockwise angle subtracts.
    return {static_cast<int>(std::trunc(center.x + length * std::cos(phi))),
            static_cast<int>(std::trunc(center.y - length * std::sin(phi)))};
}

}  // namespace

void DetectorDrawer::draw_result(cv::Mat& frame, const DetectionResult& result, bool show_metrics) {
    if (!result.qr_detected) {
        cv::putText(frame, "QR Codes not detected", {10, 60}, FONT, 0.7, COLOR_MISSING_MARKERS, 2);
        return;
    }
    for (const auto& box : {result.qr_l, result.qr_r}) {
        if (box)
            cv::rectangle(frame, {box->x, box->y}, {box->x + box->w, box->y + box->h}, COLOR_QR, 2);
    }
    if (result.roi) {
        const auto& [left, top, right, bottom] = *result.roi;
        cv::rectangle(frame, {left, top}, {right, bottom}, COLOR_ROI, 1);
        // The line takes its left and right ends from the region, so without a region no surface
        // is drawn even if its row is known.
        if (result.surface_detected.value_or(false) && result.surface_y) {
            cv::line(frame, {left, *result.surface_y}, {right, *result.surface_y}, COLOR_SURFACE,
                     1);
        }
    }
    if (!result.has_needle()) return;

    if (result.top) cv::circle(frame, *result.top, POINT_RADIUS, COLOR_TOP, cv::FILLED);
    if (result.bottom) cv::circle(frame, *result.bottom, POINT_RADIUS, COLOR_BOTTOM, cv::FILLED);
    if (result.insert) cv::circle(frame, *result.insert, POINT_RADIUS, COLOR_INSERT, cv::FILLED);
    if (result.needle_tip) cv::circle(frame, *result.needle_tip, TIP_RADIUS, COLOR_TIP, cv::FILLED);

    // The read-out hangs off the insertion point; without one there is
    // nowhere to put it.
    if (!show_metrics || !result.insert) return;
    // Text origins are the lower left corner of the string, so for an insertion point at (400,
    // 300) the depth sits at (410, 270) and the angle just below it at (410, 295).
    const cv::Point anchor = *result.insert;
    if (auto text = depth_text(result)) {
        cv::putText(frame, *text, {anchor.x + 10, anchor.y - 30}, FONT, 0.8, COLOR_TEXT, 2);
    }
    if (auto text = angle_text(result)) {
        cv::putText(frame, *text, {anchor.x + 10, anchor.y - 5}, FONT, 0.6, COLOR_ANGLE_TEXT, 1);
    }
}

void DetectorDrawer::draw_protractor(cv::Mat& frame, std::optional<cv::Point> center, int radius,
                                     bool show) {
    if (!show || !center) return;
    // The copy keeps the untouched picture available for the blend; pixels the protractor does not
    // cover are equal in both images and come out unchanged.
    cv::Mat overlay = frame.clone();
    // OpenCV measures ellipse angles clockwise on screen, so 180 to 360 fills the upper half,
    // above the center.
    cv::ellipse(overlay, *center, {radius, radius}, 0, 180, 360, COLOR_PROTRACTOR_FACE, cv::FILLED);
    for (const ProtractorGuide& guide : protractor_guides(*center, radius)) {
        cv::line(overlay, *center, guide.end, guide.color, 2);
        cv::putText(overlay, std::to_string(guide.angle), guide.label_origin, FONT, 0.5,
                    guide.color, 1);
    }
    cv::line(overlay, *center, {center->x, center->y - radius}, COLOR_PROTRACTOR_UPRIGHT, 2);
    cv::addWeighted(overlay, PROTRACTOR_OPACITY, frame, 1.0 - PROTRACTOR_OPACITY, 0.0, frame);
}

std::vector<DetectorDrawer::ProtractorGuide> DetectorDrawer::protractor_guides(cv::Point center,
                                                                               int radius) {
    std::vector<ProtractorGuide> guides;
    for (const GuideStyle& style : GUIDE_STYLES) {
        for (int side : {-1, +1}) {
            // 180 - g on the left, g on the right: the needle leans either way.
            double phi = 90.0 - side * (90.0 - style.angle);
            cv::Point label = ray_point(center, radius + LABEL_GAP, phi);
            // The shift roughly centers the digits on the ray's end, as putText starts at the
            // lower left: with center (300, 300) and radius 100, the 90 degree label point (300,
            // 180) gives origin (285, 185).
            guides.push_back({style.angle,
                              style.color,
                              ray_point(center, radius, phi),
                              {label.x - 15, label.y + 5}});
        }
    }
    return guides;
}

// The insertion depth decides whether there is any text; a missing exposed length is printed as 0.
std::optional<std::string> DetectorDrawer::depth_text(const DetectionResult& result) {
    if (!result.insertion_mm) return std::nullopt;
    return "In: " + std::to_string(*result.insertion_mm) +
           "mm / Out: " + std::to_string(result.exposed_mm.value_or(0)) + "mm";
}

std::optional<std::string> DetectorDrawer::angle_text(const DetectionResult& result) {
    if (!result.angle) return std::nullopt;
    return "Angle: " + std::to_string(*result.angle) + " deg";
}
