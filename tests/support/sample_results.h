// Engine results as the display widgets receive them.
#pragma once

#include "detector/detection_result.h"

// Markers, region and surface found, no needle.
inline DetectionResult no_needle() {
    DetectionResult result;
    result.qr_detected = true;
    result.roi_valid = true;
    result.surface_detected = true;
    result.needle_detected = false;
    return result;
}
