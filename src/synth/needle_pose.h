// The part of a synthetic scene that may change from one frame to the next:
// how deep the needle sits, how steeply it stands and to which side it leans.
// A simulated camera changes these per frame without rebuilding the scene.
#pragma once

enum class Lean {
    Left,   // the needle's top lies left of the insertion point
    Right,  // the needle's top lies right of the insertion point
};

struct NeedlePose {
    double depth_mm = 10.0;   // shaft length below the surface, 0 to the shaft length
    double angle_deg = 90.0;  // against the surface: 90 vertical, 0 level
    Lean lean = Lean::Right;
    bool present = true;  // false renders the scene without a needle
};
