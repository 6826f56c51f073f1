// A clock for the marker tracker that moves only when the test moves it.
#pragma once

#include "detector/qr_pair_tracker.h"

struct FakeClock {
    double now = 0.0;
    QRPairTracker::Clock fn() {
        return [this] { return now; };
    }
};
