#include "report/report_table.h"

#include "exam_files/csv_writer.h"
#include "exam_files/number_format.h"

QStringList ReportTable::heads() {
    return QStringList{QStringLiteral("ファイル"), QStringLiteral("試験名"),
                       QStringLiteral("実施日")} +
           ResultsReader::column_heads();
}

QByteArray ReportTable::head() {
    return CsvWriter::byte_order_mark() + CsvWriter::row_utf8(heads());
}

QString ReportTable::spreadsheet_text(const QString& text) {
    // The characters a spreadsheet starts a formula (or a DDE call) with.
    if (!text.isEmpty() && QStringView(u"=+-@\t\r").contains(text.front())) {
        return u'\'' + text;
    }
    return text;
}

QByteArray ReportTable::row(const ReportModel& model, const ReportModel::Row& row) {
    QString exam_name;
    QString exam_date;
    if (row.header >= 0) {
        const ResultsReader::Header& header = model.headers[static_cast<std::size_t>(row.header)];
        exam_name = header.exam_name;
        exam_date = header.exam_date;
    }
    const ExamResultRecord r = model.record(row);
    // The time and the marks are checked on reading and cannot start a formula; the numbers
    // are numbers, a negative error among them.
    return CsvWriter::row_utf8(
        {spreadsheet_text(model.files[static_cast<std::size_t>(row.file)]),
         spreadsheet_text(exam_name), spreadsheet_text(exam_date), r.timestamp,
         spreadsheet_text(r.student_id), QString::number(r.item),
         NumberFormat::shortest_real(r.target_depth), NumberFormat::shortest_real(r.target_angle),
         NumberFormat::shortest_real(r.measured_depth),
         NumberFormat::shortest_real(r.measured_angle), NumberFormat::shortest_real(r.depth_error),
         NumberFormat::shortest_real(r.angle_error), r.depth_pass, r.angle_pass});
}

QByteArray ReportTable::csv(const ReportModel& model) {
    QByteArray out = head();
    for (const ReportModel::Row& r : model.rows) {
        out += row(model, r);
    }
    return out;
}
