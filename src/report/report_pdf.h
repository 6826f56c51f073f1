// ReportPdf draws the progress report into an A4 PDF, page by page as the ReportPlan says: the
// overview (counts, pass rate per item, error histograms, students with their latest exam) and
// each student's learning curve, exams and judged items. Charts are Qt Charts drawn straight into
// the PDF as vectors. Needs a QApplication (the charts are graphics widgets).
#pragma once

#include "report/report_model.h"
#include "report/report_plan.h"
#include "report/triage.h"

#include <QDateTime>
#include <QString>
#include <optional>

class ReportPdf {
  public:
    // The report's font: Noto Sans CJK, which the application already depends on for Japanese.
    static constexpr const char* FONT_FAMILY = "Noto Sans CJK JP";

    // Writes the report to `path`, replacing it only once the whole report is written. Returns
    // the system's description of a failure, or nothing.
    static std::optional<QString> write(const ReportModel& model, const ReportPlan& plan,
                                        const QString& path, const QDateTime& made_at,
                                        const Triage::Thresholds& thresholds = {});
};
