// ReportTable is the flat table of every row read, for spreadsheets: the file, the exam name and
// date from the header block the row stands under (empty without one), then the result columns
// as the results file has them. The same CSV dialect as the results files.
#pragma once

#include "exam_files/results_reader.h"

#include <QByteArray>
#include <QStringList>
#include <vector>

class ReportTable {
  public:
    static QStringList heads();

    // The byte-order mark, the heads and one row per row read, file by file in file order.
    static QByteArray csv(const std::vector<ResultsReader::Contents>& files);
};
