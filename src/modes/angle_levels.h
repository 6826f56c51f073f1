// The choices behind a training target: the needle shaft lengths on offer and
// the difficulty levels with their target angles. Header-only and QtCore-only,
// so that the setup dialogs, the application's constants and the test mode's
// target draw all read the one table.
#pragma once

#include <QList>
#include <QString>

class AngleLevels {
  public:
    AngleLevels() = delete;

    // Shaft lengths in millimetres, in the order the setup dialogs list them.
    static inline const QList<int> NEEDLE_LENGTHS = {30, 40, 50, 60};

    struct AngleLevel {
        QString name;
        QList<int> angles;  // degrees, in the order they are offered
    };
    static inline const QString BEGINNER_LEVEL = QStringLiteral("初級");
    static inline const QList<AngleLevel> ANGLE_LEVELS = {
        {BEGINNER_LEVEL, {90, 60, 45, 30}},
        {QStringLiteral("中級"), {90, 80, 70, 60, 50, 40, 30, 25}},
        {QStringLiteral("上級"), {90, 85, 80, 75, 70, 65, 60, 55, 50, 45, 40, 35, 30, 25}},
    };

    // The angles of `level`; a level that is not known gets the beginner's list.
    static const QList<int>& angles_for_level(const QString& level) {
        for (const AngleLevel& entry : ANGLE_LEVELS) {
            if (entry.name == level) return entry.angles;
        }
        return ANGLE_LEVELS.front().angles;
    }
};
