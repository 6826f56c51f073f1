#include "camera_utils/camera.h"

Camera::~Camera() = default;
