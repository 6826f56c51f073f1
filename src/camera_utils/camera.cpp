/*
 * Gives steady-clock time in fractional seconds, meaningful only as differences.
 */
#include "camera_utils/camera.h"

#include <chrono>

Camera::~Camera() = default;

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
