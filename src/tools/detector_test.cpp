// Stand-alone check of the measurement engine on camera 0, in an OpenCV window.
#include <iostream>

#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>

#include "detector/detector_drawer.h"
#include "detector/needle_detector.h"

namespace {

constexpr int CAMERA_INDEX = 0;
constexpr const char* WINDOW_NAME = "Detector Test";

}  // namespace

int main() {
    // The argument is the needle's shaft length in millimetres.
    NeedleDetector detector(40.0);
    cv::VideoCapture capture(CAMERA_INDEX);
    if (!capture.isOpened()) {
        std::cerr << "Camera " << CAMERA_INDEX << " could not be opened." << std::endl;
        return 1;
    }
    // A request only: the camera may deliver another size, and the loop takes each frame as it
    // comes.
    capture.set(cv::CAP_PROP_FRAME_WIDTH, 1280);
    capture.set(cv::CAP_PROP_FRAME_HEIGHT, 720);
    bool show_protractor = false;

    std::cout << "=== Detector Test ===" << std::endl;
    std::cout << "Press 'p' to toggle protractor, 'q' to quit" << std::endl;

    cv::Mat frame;
    while (capture.read(frame) && !frame.empty()) {
        // Measured before drawing, because the overlays go into this same frame and would be
        // measured with it.
        DetectionResult result = detector.process_frame(frame);
        DetectorDrawer::draw_result(frame, result, true);
        if (result.insert) {
            DetectorDrawer::draw_protractor(frame, *result.insert, 150, show_protractor);
        }
        cv::imshow(WINDOW_NAME, frame);
        // Also runs the window's event handling, without which imshow paints nothing. With no key
        // pressed, -1 & 0xFF gives 255, which matches neither letter.
        int key = cv::waitKey(1) & 0xFF;
        if (key == 'q') break;
        // Takes effect from the next frame, as this one is already shown.
        if (key == 'p') show_protractor = !show_protractor;
    }

    capture.release();
    cv::destroyAllWindows();
    return 0;
}
