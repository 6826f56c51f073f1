#include "report/report_table.h"

#include "exam_files/csv_writer.h"
#include "exam_files/number_format.h"

QStringList ReportTable::heads() {
    return QStringList{QStringLiteral("ファイル"), QStringLiteral("試験名"),
                       QStringLiteral("実施日")} +
           ResultsReader::column_heads();
}

QByteArray ReportTable::csv(const std::vector<ResultsReader::Contents>& files) {
    QByteArray out = CsvWriter::byte_order_mark();
    out += CsvWriter::row_utf8(heads());
    for (const ResultsReader::Contents& file : files) {
        for (const ResultsReader::Row& row : file.rows) {
            const ExamResultRecord& r = row.record;
            QString exam_name;
            QString exam_date;
            if (row.header) {
                exam_name = file.headers[*row.header].exam_name;
                exam_date = file.headers[*row.header].exam_date;
            }
            out += CsvWriter::row_utf8(
                {file.path, exam_name, exam_date, r.timestamp, r.student_id,
                 QString::number(r.item), NumberFormat::shortest_real(r.target_depth),
                 NumberFormat::shortest_real(r.target_angle),
                 NumberFormat::shortest_real(r.measured_depth),
                 NumberFormat::shortest_real(r.measured_angle),
                 NumberFormat::shortest_real(r.depth_error),
                 NumberFormat::shortest_real(r.angle_error), r.depth_pass, r.angle_pass});
        }
    }
    return out;
}
