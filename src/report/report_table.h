// ReportTable is the flat table of every row read, for spreadsheets: the file, the exam name and
// date of the exam the row was judged in (empty when unknown), the result columns as the results
// file has them, then where the exam is known from, its tolerances, and for an unknown exam the
// tolerances its marks imply; and when any row read has its motion in the exam record, last the
// row's insertion (empty where none was measured or seen). The same CSV dialect as the results
// files. A text cell that a spreadsheet would take for a formula is written with a leading
// apostrophe; number cells are written as the numbers they are.
#pragma once

#include "report/report_model.h"

#include <QByteArray>
#include <QStringList>

class ReportTable {
  public:
    // With the insertion's columns when `motion`.
    static QStringList heads(bool motion = false);

    // The byte-order mark and the heads of the model's table.
    static QByteArray head(const ReportModel& model);

    // Whether the model's table has the insertion's columns: some row has its motion.
    static bool has_motion(const ReportModel& model) { return !model.motions.empty(); }

    // The row of the table for `row` of the model.
    static QByteArray row(const ReportModel& model, const ReportModel::Row& row);

    // The whole table: the head and one row per row read, file by file in file order.
    static QByteArray csv(const ReportModel& model);

    // `text` as a spreadsheet shows it rather than evaluates it: with a leading "'" when it
    // begins with "=", "+", "-", "@", a tab or a carriage return.
    static QString spreadsheet_text(const QString& text);
};
