// The lens calibrations `orvelin-cameras --calibrate N` keeps for a camera:
// one file per frame size, "calibration/camera-<N>-<W>x<H>.yml" in the
// user's configuration folder. The screens hand them to their engine, which
// measures through the one of its frames' size.
#pragma once

#include <vector>

#include <QString>

#include "detector/lens_calibration.h"

// The folder the calibrations are kept in, below `config_dir`.
QString calibration_folder(const QString& config_dir);

// Every calibration of camera `camera_index` that loads; a file that does
// not (a broken or foreign one) is reported on stderr and left out, so that
// it costs the camera its calibration, not the start.
std::vector<LensCalibration> load_camera_calibrations(const QString& config_dir, int camera_index);
