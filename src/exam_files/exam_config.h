// ExamItem and ExamConfig hold a parsed exam configuration file: the items in file order and every
// key/value setting as text. The accessors apply the readers' shared rule: the English
// alternative key wins over the Japanese key the editor writes, then a default.
#pragma once

#include <QMap>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

struct ExamItem {
    int item = 0;
    double depth = 0.0;
    double angle = 0.0;

    bool operator==(const ExamItem&) const = default;
};

struct ExamConfig {
    static inline const QString KEY_EXAM_NAME = QStringLiteral("試験名");
    static inline const QString ALT_EXAM_NAME = QStringLiteral("exam_name");
    static inline const QString KEY_NEEDLE_LENGTH = QStringLiteral("鍼体長");
    static inline const QString ALT_NEEDLE_LENGTH = QStringLiteral("needle_length");
    static inline const QString KEY_TOLERANCE_DEPTH = QStringLiteral("深さ許容誤差");
    static inline const QString ALT_TOLERANCE_DEPTH = QStringLiteral("tolerance_depth");
    static inline const QString KEY_TOLERANCE_ANGLE = QStringLiteral("角度許容誤差");
    static inline const QString ALT_TOLERANCE_ANGLE = QStringLiteral("tolerance_angle");
    static inline const QString KEY_ORDER = QStringLiteral("order");

    static inline const QString DEFAULT_EXAM_NAME = QStringLiteral("実技試験");
    static constexpr double DEFAULT_NEEDLE_LENGTH = 40.0;
    static constexpr double DEFAULT_TOLERANCE = 5.0;
    // The range of needle lengths a file may name; the editor writes 30 to 60.
    static constexpr double MIN_NEEDLE_LENGTH = 1.0;
    static constexpr double MAX_NEEDLE_LENGTH = 1000.0;
    // A depth tolerance runs from 0 (an exact hit) to the needle length; an angle error cannot
    // exceed a half turn. The editor writes 1 to 20 mm and 1 to 30 degrees.
    static constexpr double MIN_TOLERANCE = 0.0;
    static constexpr double MAX_TOLERANCE_ANGLE = 180.0;

    std::vector<ExamItem> items;
    QMap<QString, QString> settings;

    std::optional<QString> setting(const QString& key) const;

    // The value under `alternative` when that key is present (even empty), else under `key`.
    std::optional<QString> setting(const QString& alternative, const QString& key) const;

    QString exam_name() const;
    QString needle_length_text() const;
    double needle_length() const;
    double tolerance_depth() const;
    double tolerance_angle() const;
    // The texts as the file holds them, or nothing when both keys are absent.
    std::optional<QString> tolerance_depth_text() const;
    std::optional<QString> tolerance_angle_text() const;

    // Only exactly "random" shuffles; anything else, "Random" included, keeps file order.
    bool random_order() const;

    // The key and value of the first numeric setting in use (needle length, tolerances) that
    // does not read as a real; nothing when all of them read.
    std::optional<std::pair<QString, QString>> unreadable_number() const;
};
