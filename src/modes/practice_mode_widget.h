// The practice mode screen: the live picture with the measurement overlay,
// the depth and angle read-out without a target, the marker status and a
// pause that freezes the picture.
#pragma once

#include "modes/pausable_mode_widget.h"

class PracticeModeWidget final : public PausableModeWidget {
    Q_OBJECT

  public:
    static inline const QString TITLE = QStringLiteral("練習モード");

    PracticeModeWidget(Camera* camera, const ModeSettings& settings, QWidget* parent = nullptr,
                       QRPairTracker::Clock detector_clock = QRPairTracker::monotonic_seconds);
};
