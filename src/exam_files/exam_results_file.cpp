#include "exam_files/exam_results_file.h"

#include "exam_files/csv_writer.h"
#include "exam_files/file_io.h"
#include "exam_files/number_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

ExamResultsFile::Header ExamResultsFile::header_for(const ExamConfig& config,
                                                    const QDate& export_date) {
    return Header{config.exam_name(), export_date, config.needle_length_text(),
                  config.tolerance_depth(), config.tolerance_angle()};
}

QByteArray ExamResultsFile::header_block(const Header& header) {
    QByteArray out;
    out += CsvWriter::row_utf8({QStringLiteral("# 試験情報")});
    out += CsvWriter::row_utf8({QStringLiteral("試験名"), header.exam_name});
    out += CsvWriter::row_utf8(
        {QStringLiteral("実施日"), header.export_date.toString(QStringLiteral("yyyy-MM-dd"))});
    out += CsvWriter::row_utf8({QStringLiteral("鍼体長"), header.needle_length});
    out += CsvWriter::row_utf8(
        {QStringLiteral("深さ許容誤差"), NumberFormat::shortest_real(header.tolerance_depth)});
    out += CsvWriter::row_utf8(
        {QStringLiteral("角度許容誤差"), NumberFormat::shortest_real(header.tolerance_angle)});
    out += CsvWriter::row_utf8({});
    out += CsvWriter::row_utf8({QStringLiteral("# 結果")});
    out += CsvWriter::row_utf8(
        {QStringLiteral("評価時刻"), QStringLiteral("学籍番号"), QStringLiteral("項目"),
         QStringLiteral("目標深度"), QStringLiteral("目標角度"), QStringLiteral("計測深度"),
         QStringLiteral("計測角度"), QStringLiteral("深度誤差"), QStringLiteral("角度誤差"),
         QStringLiteral("深度判定"), QStringLiteral("角度判定")});
    return out;
}

QByteArray ExamResultsFile::result_rows(const std::vector<ExamResultRecord>& results) {
    QByteArray out;
    for (const ExamResultRecord& record : results) {
        out +=
            CsvWriter::row_utf8({record.timestamp, record.student_id, QString::number(record.item),
                                 NumberFormat::shortest_real(record.target_depth),
                                 NumberFormat::shortest_real(record.target_angle),
                                 NumberFormat::shortest_real(record.measured_depth),
                                 NumberFormat::shortest_real(record.measured_angle),
                                 NumberFormat::shortest_real(record.depth_error),
                                 NumberFormat::shortest_real(record.angle_error), record.depth_pass,
                                 record.angle_pass});
    }
    return out;
}

std::optional<QString> ExamResultsFile::append(const QString& path, const Header& header,
                                               const std::vector<ExamResultRecord>& results) {
    const bool existed = QFileInfo::exists(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        return FileIo::error_text(file, path);
    }
    QByteArray bytes;
    if (file.size() == 0) {
        bytes += CsvWriter::byte_order_mark();
    }
    if (!existed) {
        bytes += header_block(header);
    }
    bytes += result_rows(results);
    if (auto error = FileIo::write_all(file, path, bytes)) {
        return error;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        return FileIo::error_text(file, path);
    }
    return std::nullopt;
}

QString ExamResultsFile::suggested_path(const QString& config_file, const QString& student_id,
                                        const QString& current_dir) {
    const QString name = student_id + QStringLiteral(".csv");
    const QString folder =
        config_file.isEmpty() ? current_dir : QFileInfo(config_file).absolutePath();
    return QDir(folder).filePath(name);
}
