// ExamResultRecord is one judged exam item: targets, measured values and errors rounded to one
// decimal, and the pass marks decided on the unrounded errors.
#pragma once

#include <QString>
#include <optional>

struct ExamResultRecord {
    QString timestamp;
    QString student_id;
    int item = 0;
    double target_depth = 0.0;
    double target_angle = 0.0;
    double measured_depth = 0.0;
    double measured_angle = 0.0;
    double depth_error = 0.0;
    double angle_error = 0.0;
    QString depth_pass;
    QString angle_pass;
    // Absent until the examiner corrects the record by hand; absent counts as false.
    std::optional<bool> manual_edit;
};
