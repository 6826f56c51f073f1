// ReportTable is the flat table of every row read, for spreadsheets: the file, the exam name and
// date of the exam the row was judged in (empty when unknown), the result columns as the results
// file has them, then where the exam is known from, its tolerances, and for an unknown exam the
// tolerances its marks imply; last the row's insertion from the exam record (empty where none was
// measured or seen). The same CSV dialect as the results
// files. A text cell that a spreadsheet would take for a formula is written with a leading
// apostrophe; number cells are written as the numbers they are.
#pragma once

#include "report/report_model.h"

#include <QByteArray>
#include <QStringList>

class ReportTable {
  public:
    static QStringList heads();

    // The byte-order mark and the heads of the table.
    static QByteArray head();

    // The row of the table for `row` of the model.
    static QByteArray row(const ReportModel& model, const ReportModel::Row& row);

    // The whole table: the head and one row per row read, file by file in file order.
    static QByteArray csv(const ReportModel& model);

    // `text` as a spreadsheet shows it rather than evaluates it: with a leading "'" when it
    // begins with "=", "+", "-", "@", a tab or a carriage return.
    static QString spreadsheet_text(const QString& text);
};
