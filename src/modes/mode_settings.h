// The record a setup dialog hands to its mode screen. Absent members are keys
// the dialog did not set; a screen takes a needle length of 40 when absent.
#pragma once

#include <optional>

#include <QString>

#include "exam_files/exam_config.h"

struct ModeSettings {
    static constexpr double DEFAULT_NEEDLE_LENGTH = 40.0;

    std::optional<double> needle_length;  // shaft length, mm (every mode)
    std::optional<QString> angle_level;   // "初級", "中級" or "上級" (test mode)
    std::optional<QString> config_file;   // exam mode only, from here on
    std::optional<ExamConfig> config_data;
    std::optional<QString> student_id;  // trimmed, never empty

    double needle_length_or_default() const {
        return needle_length.value_or(DEFAULT_NEEDLE_LENGTH);
    }
};
