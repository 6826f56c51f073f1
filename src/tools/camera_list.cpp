// Console listing of the usable camera indices.
#include <iostream>

#include "camera_utils/camera_discovery.h"

int main() {
    // The title goes out before the probe, which can take a second or more.
    std::cout << CAMERA_LISTING_TITLE << std::endl;
    std::cout << format_camera_listing(get_available_cameras()) << std::flush;
    return 0;
}
