// The application's constants: its name and version, the window's minimum
// size, the needle lengths and difficulty levels on offer, and the frame size
// asked of the mode camera. Header-only.
#pragma once

#include <QList>
#include <QString>

#include "modes/angle_levels.h"

class AppConfig {
  public:
    AppConfig() = delete;

    static inline const QString APP_NAME = QStringLiteral("ORVELIN");
    static inline const QString APP_SUBTITLE = QStringLiteral("Acupuncture Trainer");
    static inline const QString VERSION = QStringLiteral("1.0.0");

    // The title of every message box that reports an error.
    static inline const QString ERROR_TITLE = QStringLiteral("エラー");

    static constexpr int WINDOW_WIDTH = 1400;
    static constexpr int WINDOW_HEIGHT = 900;

    // The needle and level tables are the ones the test mode draws its
    // targets from, so that what the dialogs offer and what is drawn agree.
    static inline const QList<int>& NEEDLE_LENGTHS = AngleLevels::NEEDLE_LENGTHS;
    static constexpr int DEFAULT_NEEDLE_LENGTH = 40;

    using AngleLevel = AngleLevels::AngleLevel;
    static inline const QString& BEGINNER_LEVEL = AngleLevels::BEGINNER_LEVEL;
    static inline const QList<AngleLevel>& ANGLE_LEVELS = AngleLevels::ANGLE_LEVELS;

    static constexpr int CAMERA_WIDTH = 1280;
    static constexpr int CAMERA_HEIGHT = 720;

    // Position of DEFAULT_NEEDLE_LENGTH among NEEDLE_LENGTHS: the entry the
    // setup dialogs preselect.
    static int default_needle_index() {
        return static_cast<int>(NEEDLE_LENGTHS.indexOf(DEFAULT_NEEDLE_LENGTH));
    }

    // The angles of `level`; a level that is not known gets the beginner's list.
    static const QList<int>& angles_for_level(const QString& level) {
        return AngleLevels::angles_for_level(level);
    }
};
