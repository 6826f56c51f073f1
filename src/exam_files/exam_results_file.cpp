#include "exam_files/exam_results_file.h"

#include "exam_files/csv_writer.h"
#include "exam_files/file_io.h"
#include "exam_files/number_format.h"
#include "exam_files/results_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStringDecoder>
#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

const QStringList& column_heads() { return ResultsFormat::COLUMN_HEADS; }

}  // namespace

ExamResultsFile::Header ExamResultsFile::header_for(const ExamConfig& config,
                                                    const QDate& export_date) {
    return Header{config.exam_name(), export_date, config.needle_length_text(),
                  config.tolerance_depth(), config.tolerance_angle()};
}

ExamResultsFile::Header ExamResultsFile::header_for(const ExamRecord& record) {
    return Header{record.exam_name, record.exported_at.date(), record.needle_length,
                  record.tolerance_depth, record.tolerance_angle};
}

QByteArray ExamResultsFile::header_block(const Header& header) {
    QByteArray out;
    out += CsvWriter::row_utf8({ResultsFormat::INFO_MARK});
    out += CsvWriter::row_utf8({ResultsFormat::EXAM_NAME_KEY, header.exam_name});
    out += CsvWriter::row_utf8(
        {ResultsFormat::DATE_KEY, header.export_date.toString(QStringLiteral("yyyy-MM-dd"))});
    out += CsvWriter::row_utf8({ResultsFormat::NEEDLE_KEY, header.needle_length});
    out += CsvWriter::row_utf8(
        {ResultsFormat::DEPTH_KEY, NumberFormat::shortest_real(header.tolerance_depth)});
    out += CsvWriter::row_utf8(
        {ResultsFormat::ANGLE_KEY, NumberFormat::shortest_real(header.tolerance_angle)});
    out += CsvWriter::row_utf8({});
    out += CsvWriter::row_utf8({ResultsFormat::ROWS_MARK});
    out += CsvWriter::row_utf8(column_heads());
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

// The tail of a file that decides whether it reads as a results file; far more than the few rows
// looked at, so that a long student number or exam name still fits.
constexpr qint64 TAIL_BYTES = 64 * 1024;
// How many of the last rows must be result rows or header rows.
constexpr int LAST_ROWS_CHECKED = 3;
// Symbolic links followed before giving up (the system's own limit on Linux).
constexpr int MAX_LINK_HOPS = 40;

const QString CONFIG_FILE_MARK = QStringLiteral("# 試験設定ファイル");
const QString CONFIG_ITEMS_MARK = QStringLiteral("# 試験項目");

// The file a chain of symbolic links ends at, even when that file does not exist yet: it is the
// file an export creates, appends to and, on failure, puts back; the links stay as they are.
QString final_target(const QString& path) {
    QString target = path;
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        const QFileInfo info(target);
        if (!info.isSymLink()) {
            break;
        }
        target = info.symLinkTarget();
    }
    return target;
}

// Splits CSV text into rows as the writer writes them: quoted fields may hold commas, quotes and
// line ends, and a last row without its line end counts.
std::vector<QStringList> split_rows(const QString& text) {
    std::vector<QStringList> rows;
    QStringList fields;
    QString field;
    bool quoted = false;
    bool row_open = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"') {
                field.append(u'"');
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field.append(c);
            }
            continue;
        }
        if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
                ++i;
            }
            fields.append(field);
            rows.push_back(fields);
            fields.clear();
            field.clear();
            row_open = false;
            continue;
        }
        row_open = true;
        if (c == u'"' && field.isEmpty()) {
            quoted = true;
        } else if (c == u',') {
            fields.append(field);
            field.clear();
        } else {
            field.append(c);
        }
    }
    if (row_open || quoted) {
        fields.append(field);
        rows.push_back(fields);
    }
    return rows;
}

// A row with the empty fields a spreadsheet pads rows with taken off its end.
QStringList without_padding(QStringList fields) {
    while (!fields.isEmpty() && fields.back().isEmpty()) {
        fields.removeLast();
    }
    return fields;
}

bool is_header_row(const QStringList& fields) {
    const QStringList& keys = ResultsFormat::HEADER_KEYS;
    if (fields.size() == 1 && (fields.front() == ResultsFormat::INFO_MARK ||
                               fields.front() == ResultsFormat::ROWS_MARK)) {
        return true;
    }
    return (fields.size() == 1 || fields.size() == 2) && keys.contains(fields.front());
}

// The shape the writer gives a result row; the values themselves may have been reformatted by
// a spreadsheet and are the report's concern.
bool is_result_row(const QStringList& fields) {
    const auto is_mark = [](const QString& text) {
        return text == ResultsFormat::PASS_MARK || text == ResultsFormat::FAIL_MARK;
    };
    return fields.size() == column_heads().size() && is_mark(fields[9]) && is_mark(fields[10]) &&
           NumberFormat::read_integer(fields[2]).has_value();
}

// What the tail of an existing file says about it.
struct Inspection {
    std::optional<QString> refusal;  // why rows must not be appended, or nothing
    std::optional<QString> error;    // the system's reason when the file could not be read
    QByteArray line_end;             // what must come first to end an unended last row
};

// The last `wanted` bytes of an open file, or nothing when they cannot all be read.
std::optional<QByteArray> read_last(QFile& reader, qint64 wanted) {
    if (!reader.seek(reader.size() - wanted)) {
        return std::nullopt;
    }
    QByteArray bytes = reader.read(wanted);
    if (bytes.size() != wanted) {
        return std::nullopt;
    }
    return bytes;
}

// Appending is safe only to a file that is empty or reads as a results file: UTF-8 text whose
// last rows are result rows or rows of a header block. Rows appended to anything else would be
// lost to the report and could break the other file (an exam configuration no longer loads).
Inspection inspect(const QString& target) {
    QFile reader(target);
    const auto failed = [&reader, &target] {
        return Inspection{std::nullopt, FileIo::error_text(reader, target), {}};
    };
    if (!reader.open(QIODevice::ReadOnly)) {
        return failed();
    }
    const qint64 size = reader.size();
    if (size == 0) {
        return {};
    }
    const auto refuse = [](const QString& reason) { return Inspection{reason, std::nullopt, {}}; };
    const QByteArray head = reader.peek(2);
    if (head == QByteArray("\xFF\xFE", 2) || head == QByteArray("\xFE\xFF", 2)) {
        return refuse(QStringLiteral("UTF-16 のテキスト"));
    }
    const qint64 tail_size = std::min(size, TAIL_BYTES);
    std::optional<QByteArray> last = read_last(reader, tail_size);
    if (!last) {
        return failed();
    }
    QByteArray tail = std::move(*last);
    if (tail_size < size) {
        // Start at a row: a line feed never occurs inside a UTF-8 sequence.
        const qsizetype line_end = tail.indexOf('\n');
        tail = line_end < 0 ? QByteArray() : tail.mid(line_end + 1);
    } else if (tail.startsWith(CsvWriter::byte_order_mark())) {
        tail.remove(0, CsvWriter::byte_order_mark().size());
    }
    // NUL bytes are valid UTF-8 but occur in no text file; UTF-16 without its mark has them.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(tail);
    if (decoder.hasError() || tail.contains('\0')) {
        return refuse(QStringLiteral("UTF-8 のテキストではありません"));
    }

    const std::vector<QStringList> rows = split_rows(text);
    for (const QStringList& row : rows) {
        if (!row.isEmpty() &&
            (row.front() == CONFIG_FILE_MARK || row.front() == CONFIG_ITEMS_MARK)) {
            return refuse(QStringLiteral("試験設定ファイル"));
        }
    }
    int checked = 0;
    for (auto row = rows.rbegin(); row != rows.rend() && checked < LAST_ROWS_CHECKED; ++row) {
        const QStringList fields = without_padding(*row);
        if (fields.isEmpty()) {
            continue;
        }
        ++checked;
        if (!is_result_row(fields) && fields != column_heads() && !is_header_row(fields)) {
            return refuse(QStringLiteral("最後の行が結果の行ではありません"));
        }
    }
    if (checked == 0 && tail_size < size) {
        return refuse(QStringLiteral("最後の行が結果の行ではありません"));
    }
    // A file edited in a spreadsheet or cut short may close without a line end, and the first
    // appended row would otherwise be glued onto its last row. A lone CR only needs its LF; a
    // file holding nothing but the byte-order mark has no row to end.
    if (tail.isEmpty() || tail.endsWith('\n')) {
        return {};
    }
    return {std::nullopt, std::nullopt,
            tail.endsWith('\r') ? QByteArray("\n") : QByteArray("\r\n")};
}

// Why `target` can take no rows before anything is opened or locked: what stands there is no
// regular file (a FIFO would block the open, a device swallow the rows), or it is the exam
// configuration in use, which appended rows would break.
std::optional<QString> refusal_before_open(const QString& path, const QString& target,
                                           const QString& config_file) {
    std::optional<QString> kind = FileIo::not_a_regular_file(target);
    if (!kind && QFileInfo(target).isDir()) {
        kind = QStringLiteral("フォルダ");
    }
    if (kind) {
        return QStringLiteral("通常のファイルではありません（%1）: %2").arg(*kind, path);
    }
    std::error_code error;
    if (!config_file.isEmpty() &&
        std::filesystem::equivalent(QFile::encodeName(target).toStdString(),
                                    QFile::encodeName(config_file).toStdString(), error)) {
        return QStringLiteral("使用中の試験設定ファイルには書き出せません: %1").arg(path);
    }
    return std::nullopt;
}

// The end of a record file looked at first; a longer last line is read further back, up to far
// more than the record of the largest exam configuration that loads.
constexpr qint64 RECORD_TAIL_BYTES = 64 * 1024;
constexpr qint64 MAX_RECORD_TAIL_BYTES = 16 * 1024 * 1024;

// A record line appended to anything but a record file would be lost to the report and could break
// that file: only an empty file or one whose last lines are records is continued.
Inspection inspect_record_file(const QString& target) {
    QFile reader(target);
    const auto failed = [&reader, &target] {
        return Inspection{std::nullopt, FileIo::error_text(reader, target), {}};
    };
    if (!reader.open(QIODevice::ReadOnly)) {
        return failed();
    }
    const qint64 size = reader.size();
    if (size == 0) {
        return {};
    }
    const Inspection not_records{
        QStringLiteral("最後の行が試験記録ではありません"), std::nullopt, {}};
    QByteArray tail;
    for (qint64 tail_size = RECORD_TAIL_BYTES;; tail_size *= 2) {
        const qint64 wanted = std::min(size, tail_size);
        std::optional<QByteArray> last = read_last(reader, wanted);
        if (!last) {
            return failed();
        }
        tail = std::move(*last);
        if (wanted == size) {
            break;
        }
        // Start at a line, once a whole line lies behind that start.
        const qsizetype line_start = tail.indexOf('\n') + 1;
        if (line_start > 0 && !tail.mid(line_start).trimmed().isEmpty()) {
            tail.remove(0, line_start);
            break;
        }
        if (tail_size >= MAX_RECORD_TAIL_BYTES) {
            return not_records;
        }
    }

    const QList<QByteArray> lines = tail.split('\n');
    int checked = 0;
    for (auto line = lines.rbegin(); line != lines.rend() && checked < LAST_ROWS_CHECKED; ++line) {
        const QByteArray text = line->trimmed();
        if (text.isEmpty()) {
            continue;
        }
        ++checked;
        if (!ExamRecord::is_record_line(text)) {
            return not_records;
        }
    }
    if (checked == 0) {
        return not_records;
    }
    if (tail.endsWith('\n')) {
        return {};
    }
    return {std::nullopt, std::nullopt, QByteArray("\n")};
}

// The results file has always been the one file of an export, so its failures carry no name; the
// record file's do, or the user could not tell which of the two failed.
QString record_file_error(const QString& reason, const QString& record_path) {
    return QStringLiteral("%1: %2").arg(reason, record_path);
}

// A file an export appends to and what putting it back takes: cutting it to its old length or,
// when the export created it, removing it.
class AppendedFile {
  public:
    AppendedFile(const QString& target, bool existed)
        : target_(target), existed_(existed), file_(target) {}

    std::optional<QString> open() {
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            return FileIo::error_text(file_, target_);
        }
        old_size_ = file_.size();
        return std::nullopt;
    }

    qint64 old_size() const { return old_size_; }

    std::optional<QString> write(const QByteArray& bytes) {
        return FileIo::write_all(file_, target_, bytes);
    }

    std::optional<QString> close() {
        file_.close();
        if (file_.error() != QFileDevice::NoError) {
            return FileIo::error_text(file_, target_);
        }
        return std::nullopt;
    }

    // A torn row or record would make a retry glue onto it, and a file left empty by a failed
    // first export would make the retry skip the header: the file goes back to what it was.
    void put_back() {
        if (existed_) {
            file_.resize(old_size_);
        } else {
            file_.close();
            QFile::remove(target_);
        }
    }

  private:
    QString target_;
    bool existed_ = false;
    QFile file_;
    qint64 old_size_ = 0;
};

// The rows of an export, and with `record` its record line too, appended as one: both land or
// both files are put back.
std::optional<QString> append_export(const QString& path, const ExamResultsFile::Header& header,
                                     const std::vector<ExamResultRecord>& results,
                                     const ExamRecord* record, int lock_wait_ms,
                                     const QString& config_file) {
    // Through symbolic links the export works on the file they lead to: that file is locked,
    // continued and, on failure, put back; a link is never replaced or removed.
    const QString target = final_target(path);
    if (auto refusal = refusal_before_open(path, target, config_file)) {
        return refusal;
    }
    // The record belongs beside the file the rows go to, whatever name led there.
    QString record_path;
    QString record_target;
    if (record != nullptr) {
        record_path = ExamRecord::companion_path(target);
        record_target = final_target(record_path);
        if (auto refusal = refusal_before_open(record_path, record_target, config_file)) {
            return refusal;
        }
    }

    // Stations may export to one shared folder at the same moment: the existence check (which
    // decides the header block) and the append must not be split by another writer. The record
    // file is only ever written under the results file's lock.
    QLockFile lock(ExamResultsFile::lock_path(target));
    lock.setStaleLockTime(ExamResultsFile::LOCK_STALE_MS);
    if (!lock.tryLock(lock_wait_ms) && lock.error() == QLockFile::LockFailedError) {
        return QStringLiteral("別の書き出しがこのファイルを使用中です: %1")
            .arg(ExamResultsFile::lock_path(target));
    }
    // Any other lock failure (a folder where no new file may be created, a missing folder) is
    // left to the open below, which either reports the system's reason or appends to an
    // existing file that no header race can touch.

    const bool existed = QFileInfo::exists(target);
    QByteArray line_end;
    if (existed) {
        const Inspection inspection = inspect(target);
        if (inspection.error) {
            return inspection.error;
        }
        if (inspection.refusal) {
            return QStringLiteral("結果ファイルではありません（%1）: %2")
                .arg(*inspection.refusal, path);
        }
        line_end = inspection.line_end;
    }
    bool record_existed = false;
    QByteArray record_line_end;
    if (record != nullptr) {
        record_existed = QFileInfo::exists(record_target);
        if (record_existed) {
            const Inspection inspection = inspect_record_file(record_target);
            if (inspection.error) {
                return record_file_error(*inspection.error, record_path);
            }
            if (inspection.refusal) {
                return QStringLiteral("試験記録ファイルではありません（%1）: %2")
                    .arg(*inspection.refusal, record_path);
            }
            record_line_end = inspection.line_end;
        }
    }

    AppendedFile results_file(target, existed);
    if (auto error = results_file.open()) {
        return error;
    }
    std::optional<AppendedFile> record_file;
    if (record != nullptr) {
        record_file.emplace(record_target, record_existed);
        if (auto error = record_file->open()) {
            results_file.put_back();
            return record_file_error(*error, record_path);
        }
    }

    QByteArray bytes;
    if (results_file.old_size() == 0) {
        bytes += CsvWriter::byte_order_mark();
    }
    bytes += line_end;
    if (!existed) {
        bytes += ExamResultsFile::header_block(header);
    }
    bytes += ExamResultsFile::result_rows(results);

    std::optional<QString> error = results_file.write(bytes);
    if (!error && record_file) {
        if (auto record_error = record_file->write(
                record_line_end + record->json_line(QFileInfo(target).fileName()))) {
            error = record_file_error(*record_error, record_path);
        }
    }
    if (!error) {
        error = results_file.close();
    }
    if (!error && record_file) {
        if (auto record_error = record_file->close()) {
            error = record_file_error(*record_error, record_path);
        }
    }
    if (error) {
        results_file.put_back();
        if (record_file) {
            record_file->put_back();
        }
        return error;
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> ExamResultsFile::append(const QString& path, const Header& header,
                                               const std::vector<ExamResultRecord>& results,
                                               int lock_wait_ms, const QString& config_file) {
    return append_export(path, header, results, nullptr, lock_wait_ms, config_file);
}

std::optional<QString> ExamResultsFile::append(const QString& path, const ExamRecord& record,
                                               int lock_wait_ms, const QString& config_file) {
    return append_export(path, header_for(record), record.items, &record, lock_wait_ms,
                         config_file);
}

QString ExamResultsFile::lock_path(const QString& path) { return path + QStringLiteral(".lock"); }

QString ExamResultsFile::suggested_path(const QString& config_file, const QString& student_id,
                                        const QString& current_dir) {
    const QString name = student_id + QStringLiteral(".csv");
    const QString folder =
        config_file.isEmpty() ? current_dir : QFileInfo(config_file).absolutePath();
    return QDir(folder).filePath(name);
}
