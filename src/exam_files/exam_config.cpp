/*
 * Looks up settings in the stored text on every call and converts numbers on demand, so nothing is
 * cached and a change to the map shows at once. Both the text and the number accessors go through
 * the two-key lookup, which keeps them on the same entry. The number accessors hide unreadable
 * text behind a default; unreadable_number is what reveals it.
 */
#include "exam_files/exam_config.h"

#include "exam_files/number_format.h"

#include <array>

namespace {

struct NumericSetting {
    const QString* alternative;
    const QString* key;
};

// A numeric setting missing from this table is not checked by unreadable_number.
const std::array<NumericSetting, 3> NUMERIC_SETTINGS = {{
    {&ExamConfig::ALT_NEEDLE_LENGTH, &ExamConfig::KEY_NEEDLE_LENGTH},
    {&ExamConfig::ALT_TOLERANCE_DEPTH, &ExamConfig::KEY_TOLERANCE_DEPTH},
    {&ExamConfig::ALT_TOLERANCE_ANGLE, &ExamConfig::KEY_TOLERANCE_ANGLE},
}};

}  // namespace

std::optional<QString> ExamConfig::setting(const QString& key) const {
    const auto found = settings.constFind(key);
    if (found == settings.constEnd()) {
        return std::nullopt;
    }
    return found.value();
}

std::optional<QString> ExamConfig::setting(const QString& alternative, const QString& key) const {
    // Tests presence, not content: an empty alternative still hides the other key.
    if (auto value = setting(alternative)) {
        return value;
    }
    return setting(key);
}

QString ExamConfig::exam_name() const {
    // The default replaces an absent name only; an empty one stays empty.
    return setting(ALT_EXAM_NAME, KEY_EXAM_NAME).value_or(DEFAULT_EXAM_NAME);
}

QString ExamConfig::needle_length_text() const {
    if (auto value = setting(ALT_NEEDLE_LENGTH, KEY_NEEDLE_LENGTH)) {
        return *value;
    }
    // Must agree with DEFAULT_NEEDLE_LENGTH, which needle_length returns in the same case.
    return QStringLiteral("40");
}

// A value that does not read falls back to the default here only for configurations built in
// code; files with such a value are refused when they are loaded.
double ExamConfig::needle_length() const {
    const auto value = setting(ALT_NEEDLE_LENGTH, KEY_NEEDLE_LENGTH);
    return value ? NumberFormat::read_real(*value).value_or(DEFAULT_NEEDLE_LENGTH)
                 : DEFAULT_NEEDLE_LENGTH;
}

double ExamConfig::tolerance_depth() const {
    const auto value = setting(ALT_TOLERANCE_DEPTH, KEY_TOLERANCE_DEPTH);
    return value ? NumberFormat::read_real(*value).value_or(DEFAULT_TOLERANCE) : DEFAULT_TOLERANCE;
}

double ExamConfig::tolerance_angle() const {
    const auto value = setting(ALT_TOLERANCE_ANGLE, KEY_TOLERANCE_ANGLE);
    return value ? NumberFormat::read_real(*value).value_or(DEFAULT_TOLERANCE) : DEFAULT_TOLERANCE;
}

std::optional<QString> ExamConfig::tolerance_depth_text() const {
    return setting(ALT_TOLERANCE_DEPTH, KEY_TOLERANCE_DEPTH);
}

std::optional<QString> ExamConfig::tolerance_angle_text() const {
    return setting(ALT_TOLERANCE_ANGLE, KEY_TOLERANCE_ANGLE);
}

bool ExamConfig::random_order() const {
    // An absent key gives an empty optional, which never equals the text, so the result is false.
    return setting(KEY_ORDER) == std::optional<QString>(QStringLiteral("random"));
}

std::optional<std::pair<QString, QString>> ExamConfig::unreadable_number() const {
    for (const NumericSetting& numeric : NUMERIC_SETTINGS) {
        // Chooses by presence, as the two-key lookup does, so a bad value under a key that is
        // overridden goes unreported.
        const QString& key =
            settings.contains(*numeric.alternative) ? *numeric.alternative : *numeric.key;
        const auto value = setting(key);
        // An absent setting is no error, since its default applies.
        if (value && !NumberFormat::read_real(*value)) {
            return std::pair{key, *value};
        }
    }
    return std::nullopt;
}
