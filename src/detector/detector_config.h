// Fixed constants of the measurement engine.
#pragma once

// Gathers static constexpr values, so code reads them through the type without creating an object,
// and a changed value takes effect only in sources that are compiled again.
struct DetectorConfig {
    static constexpr double QR_SIZE_MM = 35.0;
    static constexpr double HANDLE_LEN_MM = 20.0;
    static constexpr int STABILIZER_LENGTH = 90;
    static constexpr double ROI_MARGIN_RATIO = 0.15;
    static constexpr double JUNCTION_THRESHOLD_RATIO = 0.4;
    static constexpr int JUNCTION_MIN_CONSECUTIVE = 3;
    static constexpr double EXPOSED_OFFSET_MM = 5.0;

    // Further fixed values of the frame pipeline.
    static constexpr int SURFACE_BAND_MAX_ROWS = 500;
    static constexpr double LEVEL_SLOPE = 0.01;
    static constexpr double EDGE_SIGMA = 25.0;
    static constexpr int EDGE_CANNY1 = 20;
    static constexpr int EDGE_CANNY2 = 80;
};
