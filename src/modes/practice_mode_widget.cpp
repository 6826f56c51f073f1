#include "modes/practice_mode_widget.h"

#include <utility>

PracticeModeWidget::PracticeModeWidget(Camera* camera, const ModeSettings& settings,
                                       QWidget* parent, QRPairTracker::Clock detector_clock)
    : PausableModeWidget(camera, settings, TITLE, parent, std::move(detector_clock)) {
    init();
}
