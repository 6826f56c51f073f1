/*
 * Writes the model's rows as CSV in which every line has the same columns. csv() puts head() first
 * and appends one row() per model row; a caller can do the same piece by piece. The order of the
 * cells is fixed twice, in heads() and in row(), so a column has to be added, moved or removed in
 * both. Names, dates and student numbers pass through spreadsheet_text before the CSV writer,
 * while numbers go straight to it.
 */
#include "report/report_table.h"

#include "exam_files/csv_writer.h"
#include "exam_files/number_format.h"

QStringList ReportTable::heads() {
    // Three heads come before the reader's own and ten after: the source, four tolerances and five
    // insertion figures. row() writes eleven cells between them, so column_heads() must supply
    // eleven for the table to line up.
    QStringList heads = QStringList{QStringLiteral("ファイル"), QStringLiteral("試験名"),
                                    QStringLiteral("実施日")} +
                        ResultsReader::column_heads() +
                        QStringList{QStringLiteral("試験情報の出所"),
                                    QStringLiteral("深さ許容誤差"),
                                    QStringLiteral("角度許容誤差"),
                                    QStringLiteral("深さ許容誤差（合否から）"),
                                    QStringLiteral("角度許容誤差（合否から）"),
                                    QStringLiteral("刺入の平均速度 (mm/s)"),
                                    QStringLiteral("刺入の最大速度 (mm/s)"),
                                    QStringLiteral("刺入時間 (s)"),
                                    QStringLiteral("刺入中の角度の変化 (°)"),
                                    QStringLiteral("刺入のためらい (回)")};
    return heads;
}

// The byte-order mark lets spreadsheet programs recognise UTF-8, which the Japanese heads need. It
// belongs only at the very start of the output, so this is written once.
QByteArray ReportTable::head() {
    return CsvWriter::byte_order_mark() + CsvWriter::row_utf8(heads());
}

QString ReportTable::spreadsheet_text(const QString& text) {
    // The characters a spreadsheet starts a formula (or a DDE call) with.
    if (!text.isEmpty() && QStringView(u"=+-@\t\r").contains(text.front())) {
        // Only the first character decides: "=A1" becomes "'=A1", while "A=1" stays as it is.
        return u'\'' + text;
    }
    return text;
}

QByteArray ReportTable::row(const ReportModel& model, const ReportModel::Row& row) {
    // The exam the row was judged in: its record, its export's header block, or unknown, with
    // the tolerances its exam's marks imply.
    QString exam_name;
    QString exam_date;
    // Stays 不明 (unknown) unless info() finds the exam, also when the tolerances implied by the
    // marks can be given.
    QString source = QStringLiteral("不明");
    QString tolerance_depth;
    QString tolerance_angle;
    QString implied_depth;
    QString implied_angle;
    // A missing value becomes an empty cell, so it can't be mistaken for a measured 0.
    const auto number = [](const std::optional<double>& value) {
        return value ? NumberFormat::shortest_real(*value) : QString();
    };
    // Known and implied tolerances exclude each other: a row fills one pair of columns or neither.
    if (const ReportModel::ExamInfo* info = model.info(row)) {
        exam_name = info->exam_name;
        exam_date = info->exam_date;
        source = info->source == ReportModel::ExamInfo::Source::RECORD ? QStringLiteral("記録")
                                                                       : QStringLiteral("試験情報");
        tolerance_depth = number(info->tolerance_depth);
        tolerance_angle = number(info->tolerance_angle);
    } else if (row.exam >= 0) {
        // A negative exam index means the row belongs to no exam. It must be ruled out before the
        // cast, which would turn -1 into a huge index.
        const ReportModel::Exam& exam = model.students[static_cast<std::size_t>(row.student)]
                                            .exams[static_cast<std::size_t>(row.exam)];
        implied_depth = ReportModel::bounds_text(exam.depth_bounds, QStringLiteral("mm"));
        implied_angle = ReportModel::bounds_text(exam.angle_bounds, QStringLiteral("°"));
    }
    // Empty where no insertion was measured, so every row has the same columns.
    QStringList motion(5);
    // Replaces the five empty cells with five filled ones, in the order of the last five heads.
    if (const ExamRecordReader::Insertion* in = model.insertion(row)) {
        motion = {NumberFormat::shortest_real(in->mean_speed_mm_s),
                  NumberFormat::shortest_real(in->peak_speed_mm_s),
                  NumberFormat::shortest_real(in->time_s),
                  NumberFormat::shortest_real(in->angle_drift_deg),
                  QString::number(in->hesitations)};
    }
    // Turns the model's row back into a results record, whose fields fill the eleven middle cells.
    const ExamResultRecord r = model.record(row);
    // The time and the marks are checked on reading and cannot start a formula; the numbers
    // are numbers, a negative error among them.
    return CsvWriter::row_utf8(
        QStringList{spreadsheet_text(model.files[static_cast<std::size_t>(row.file)]),
                    spreadsheet_text(exam_name), spreadsheet_text(exam_date), r.timestamp,
                    spreadsheet_text(r.student_id), QString::number(r.item),
                    NumberFormat::shortest_real(r.target_depth),
                    NumberFormat::shortest_real(r.target_angle),
                    NumberFormat::shortest_real(r.measured_depth),
                    NumberFormat::shortest_real(r.measured_angle),
                    NumberFormat::shortest_real(r.depth_error),
                    NumberFormat::shortest_real(r.angle_error), r.depth_pass, r.angle_pass, source,
                    tolerance_depth, tolerance_angle, implied_depth, implied_angle} +
        motion);
}

// Builds the whole table in memory, so its size grows with the number of rows.
QByteArray ReportTable::csv(const ReportModel& model) {
    QByteArray out = head();
    for (const ReportModel::Row& r : model.rows) {
        out += row(model, r);
    }
    return out;
}
