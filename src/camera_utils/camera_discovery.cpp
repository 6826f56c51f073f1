#include "camera_utils/camera_discovery.h"

#include "camera_utils/opencv_camera.h"

std::vector<int> get_available_cameras(const CameraFactory& factory, int max_check) {
    std::vector<int> found;
    for (int index = 0; index < max_check; ++index) {
        std::unique_ptr<Camera> camera = factory(index);
        if (!camera || !camera->is_opened()) continue;
        cv::Mat frame;
        if (camera->read(frame) && !frame.empty()) found.push_back(index);
        // Released before the next index opens: some drivers refuse a second
        // device while the first is still held.
        camera->release();
    }
    return found;
}

std::vector<int> get_available_cameras(int max_check) {
    return get_available_cameras(OpenCvCamera::factory(), max_check);
}

std::string format_camera_listing(const std::vector<int>& cameras) {
    if (cameras.empty()) return "  カメラが見つかりません\n";
    std::string text;
    for (int index : cameras) text += "  カメラ " + std::to_string(index) + "\n";
    return text;
}
