// Finding the usable cameras: an index counts when a camera opens on it and
// delivers a frame. Also the text of the console listing of those indices.
#pragma once

#include <string>
#include <vector>

#include "camera_utils/camera.h"

inline constexpr int DEFAULT_MAX_CAMERA_CHECK = 10;

// Probes indices 0 to max_check - 1 in turn with cameras from `factory`, each
// released before the next one is opened; returns the usable ones ascending.
std::vector<int> get_available_cameras(const CameraFactory& factory,
                                       int max_check = DEFAULT_MAX_CAMERA_CHECK);

// The same probe over the system's OpenCV cameras.
std::vector<int> get_available_cameras(int max_check = DEFAULT_MAX_CAMERA_CHECK);

// First line of the console listing, printed before the (slow) probe starts.
inline constexpr const char* CAMERA_LISTING_TITLE = "利用可能なカメラ:";

// The lines of the console listing that follow its title, each ending in '\n'.
std::string format_camera_listing(const std::vector<int>& cameras);
