// Paints a DetectionResult onto the frame it was measured on (marker boxes,
// needle region, surface line, needle points, optional read-out), and a
// translucent protractor at the insertion point. Stateless; all drawing is in
// place, in frame pixels, with colours in OpenCV's blue-green-red order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detector/detection_result.h"

class DetectorDrawer {
  public:
    static inline const cv::Scalar COLOR_QR{0, 255, 0};
    static inline const cv::Scalar COLOR_ROI{100, 100, 100};
    static inline const cv::Scalar COLOR_SURFACE{255, 100, 100};
    static inline const cv::Scalar COLOR_TOP{0, 255, 0};
    static inline const cv::Scalar COLOR_BOTTOM{0, 0, 255};
    static inline const cv::Scalar COLOR_INSERT{255, 0, 255};
    static inline const cv::Scalar COLOR_TEXT{0, 255, 255};
    static inline const cv::Scalar COLOR_MISSING_MARKERS{0, 0, 255};
    static inline const cv::Scalar COLOR_TIP{0, 0, 0};
    static inline const cv::Scalar COLOR_ANGLE_TEXT{200, 200, 200};
    static inline const cv::Scalar COLOR_PROTRACTOR_FACE{50, 50, 50};
    static inline const cv::Scalar COLOR_PROTRACTOR_UPRIGHT{255, 255, 255};

    static constexpr int POINT_RADIUS = 6;
    static constexpr int TIP_RADIUS = 5;
    static constexpr double PROTRACTOR_OPACITY = 0.6;

    // One ray of the protractor: where a needle entering at the centre at
    // `angle` degrees against the surface, leaning to one side, would point.
    struct ProtractorGuide {
        int angle = 0;
        cv::Scalar color;
        cv::Point end;           // far end of the ray
        cv::Point label_origin;  // bottom-left corner of the angle label
    };

    static void draw_result(cv::Mat& frame, const DetectionResult& result,
                            bool show_metrics = true);
    static void draw_protractor(cv::Mat& frame, std::optional<cv::Point> center, int radius = 150,
                                bool show = true);

    // The guides for 30, 45, 60 and 90 degrees, each for the left side and
    // then the right side, in drawing order.
    static std::vector<ProtractorGuide> protractor_guides(cv::Point center, int radius);

    // The read-out texts, or no value when the result carries no number for them.
    static std::optional<std::string> depth_text(const DetectionResult& result);
    static std::optional<std::string> angle_text(const DetectionResult& result);
};
