// Draws the targets of the test mode: a depth the chosen needle can reach and
// an angle of the chosen difficulty level, each uniformly and independently of
// the other and of earlier draws. The engine is seedable so that a test can
// replay a sequence; by default it is seeded from the system's entropy source,
// so the targets differ from run to run.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include <QList>
#include <QString>

class TargetPicker {
  public:
    struct Target {
        int depth = 0;  // mm
        int angle = 0;  // degrees
        bool operator==(const Target&) const = default;
    };

    TargetPicker();
    explicit TargetPicker(std::uint32_t seed);

    // Multiples of 5 from 5 up to the shaft length less 10 mm, which leaves
    // the handle junction above the surface. Never empty: a shaft too short
    // for that (or no usable length at all) still gets the 5 mm target rather
    // than nothing to draw from.
    static std::vector<int> depth_choices(double needle_length_mm);
    // The angles of `level`; an unknown level gets the beginner's list.
    static const QList<int>& angle_choices(const QString& level);

    Target pick(double needle_length_mm, const QString& level);

  private:
    std::mt19937 engine_;
};
