#include "exam_files/exam_results_file.h"

#include "exam_files/csv_writer.h"
#include "exam_files/file_io.h"
#include "exam_files/number_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <algorithm>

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

namespace {

// What must come before rows appended to a file of `size` bytes: a file edited in a spreadsheet
// or cut short may close without a line end, and the first appended row would otherwise be glued
// onto its last row. A lone CR only needs its LF; a file holding nothing but the byte-order mark
// has no row to end.
QByteArray line_end_to_continue(const QString& path, qint64 size) {
    if (size <= 0) {
        return {};
    }
    QFile reader(path);
    if (!reader.open(QIODevice::ReadOnly)) {
        return {};
    }
    const qint64 tail_size = std::min<qint64>(size, CsvWriter::byte_order_mark().size());
    if (!reader.seek(size - tail_size)) {
        return {};
    }
    const QByteArray tail = reader.read(tail_size);
    if (tail.isEmpty() || tail.endsWith('\n') ||
        (size == tail_size && tail == CsvWriter::byte_order_mark())) {
        return {};
    }
    return tail.endsWith('\r') ? QByteArray("\n") : QByteArray("\r\n");
}

}  // namespace

std::optional<QString> ExamResultsFile::append(const QString& path, const Header& header,
                                               const std::vector<ExamResultRecord>& results,
                                               int lock_wait_ms) {
    // Stations may export to one shared folder at the same moment: the existence check (which
    // decides the header block) and the append must not be split by another writer.
    QLockFile lock(lock_path(path));
    lock.setStaleLockTime(LOCK_STALE_MS);
    if (!lock.tryLock(lock_wait_ms) && lock.error() == QLockFile::LockFailedError) {
        return QStringLiteral("別の書き出しがこのファイルを使用中です: %1").arg(lock_path(path));
    }
    // Any other lock failure (a folder where no new file may be created, a missing folder) is
    // left to the open below, which either reports the system's reason or appends to an
    // existing file that no header race can touch.

    const bool existed = QFileInfo::exists(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        return FileIo::error_text(file, path);
    }
    const qint64 old_size = file.size();
    QByteArray bytes;
    if (old_size == 0) {
        bytes += CsvWriter::byte_order_mark();
    }
    bytes += line_end_to_continue(path, old_size);
    if (!existed) {
        bytes += header_block(header);
    }
    bytes += result_rows(results);

    std::optional<QString> error = FileIo::write_all(file, path, bytes);
    if (!error) {
        file.close();
        if (file.error() != QFileDevice::NoError) {
            error = FileIo::error_text(file, path);
        }
    }
    if (error) {
        // A torn row would make a retry glue onto it, and a file left empty by a failed first
        // export would make the retry skip the header: put the file back as it was.
        if (existed) {
            file.resize(old_size);
        } else {
            file.close();
            QFile::remove(path);
        }
        return error;
    }
    return std::nullopt;
}

QString ExamResultsFile::lock_path(const QString& path) { return path + QStringLiteral(".lock"); }

QString ExamResultsFile::suggested_path(const QString& config_file, const QString& student_id,
                                        const QString& current_dir) {
    const QString name = student_id + QStringLiteral(".csv");
    const QString folder =
        config_file.isEmpty() ? current_dir : QFileInfo(config_file).absolutePath();
    return QDir(folder).filePath(name);
}
