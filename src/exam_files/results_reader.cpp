#include "exam_files/results_reader.h"

#include "exam_files/file_io.h"
#include "exam_files/number_format.h"
#include "exam_files/results_format.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTime>

namespace {

const QString RESULTS_CONFIG_FILE_MARK = QStringLiteral("# 試験設定ファイル");
constexpr int RESULTS_ROW_FIELDS = 11;
constexpr qsizetype RESULTS_READ_CHUNK_BYTES = 1024 * 1024;
const QByteArray RESULTS_UTF8_BOM("\xEF\xBB\xBF");

bool is_blank_results_row(const QStringList& fields) {
    return fields.size() == 1 && fields.front().trimmed().isEmpty();
}

// "%Y-%m-%d %H:%M:%S" exactly, and a real date and time.
bool is_results_timestamp(QStringView text) {
    if (text.size() != 19) {
        return false;
    }
    for (int i = 0; i < 19; ++i) {
        const QChar c = text[i];
        const bool separator = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
        if (separator) {
            const QChar expected = i == 10 ? u' ' : (i < 10 ? u'-' : u':');
            if (c != expected) {
                return false;
            }
        } else if (c < u'0' || c > u'9') {
            return false;
        }
    }
    const auto number = [&text](int from, int length) { return text.mid(from, length).toInt(); };
    return QDate::isValid(number(0, 4), number(5, 2), number(8, 2)) &&
           QTime::isValid(number(11, 2), number(14, 2), number(17, 2));
}

// The record of a result row, or why the row does not read.
std::variant<ExamResultRecord, QString> read_result_row(const QStringList& fields) {
    if (fields.size() != RESULTS_ROW_FIELDS) {
        return QStringLiteral("欄の数が %1 です（%2 のはず）")
            .arg(fields.size())
            .arg(RESULTS_ROW_FIELDS);
    }
    ExamResultRecord record;
    if (!is_results_timestamp(fields[0])) {
        return QStringLiteral("評価時刻「%1」が日時ではありません").arg(fields[0]);
    }
    record.timestamp = fields[0];
    record.student_id = fields[1];
    const std::optional<int> item = NumberFormat::read_integer(fields[2]);
    if (!item) {
        return QStringLiteral("項目「%1」が整数ではありません").arg(fields[2]);
    }
    record.item = *item;
    double* const reals[] = {&record.target_depth,   &record.target_angle, &record.measured_depth,
                             &record.measured_angle, &record.depth_error,  &record.angle_error};
    for (int i = 0; i < 6; ++i) {
        const std::optional<double> value = NumberFormat::read_real(fields[3 + i]);
        if (!value) {
            return QStringLiteral("%1「%2」が数ではありません")
                .arg(ResultsReader::column_heads()[3 + i], fields[3 + i]);
        }
        *reals[i] = *value;
    }
    for (int i = 9; i < 11; ++i) {
        if (fields[i] != ResultsFormat::PASS_MARK && fields[i] != ResultsFormat::FAIL_MARK) {
            return QStringLiteral("%1「%2」が合・否ではありません")
                .arg(ResultsReader::column_heads()[i], fields[i]);
        }
    }
    // The marks' own strings: a large file then holds no copy of them per row.
    record.depth_pass =
        fields[9] == ResultsFormat::PASS_MARK ? ResultsFormat::PASS_MARK : ResultsFormat::FAIL_MARK;
    record.angle_pass = fields[10] == ResultsFormat::PASS_MARK ? ResultsFormat::PASS_MARK
                                                               : ResultsFormat::FAIL_MARK;
    return record;
}

bool is_report_table_heads(const QStringList& fields) {
    const QStringList& heads = ResultsReader::column_heads();
    return fields.size() > heads.size() && fields.mid(fields.size() - heads.size()) == heads;
}

// Checked in pieces cut at character boundaries, so that no second copy of a large file is made.
bool is_utf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    qsizetype from = 0;
    while (from < bytes.size()) {
        qsizetype to = std::min(bytes.size(), from + RESULTS_READ_CHUNK_BYTES);
        // Back to the lead byte of a character cut in two; a longer run of continuation bytes is
        // wrong anyway and fails in either piece.
        for (int back = 0; back < 3 && to < bytes.size() && to > from + 1 &&
                           (static_cast<unsigned char>(bytes[to]) & 0xC0) == 0x80;
             ++back) {
            --to;
        }
        (void)decoder.decode(QByteArrayView(bytes).sliced(from, to - from));
        if (decoder.hasError()) {
            return false;
        }
        from = to;
    }
    return true;
}

// One row of CSV text as it was split.
struct SplitRow {
    QStringList fields;
    int line = 1;                  // the line on which the row begins
    bool quoted_line_end = false;  // a quoted field ran over a line end
    bool unclosed = false;         // the text ended inside a quoted field
    // A line inside a quoted field starts like a result row: a stray quote has taken it in.
    bool took_a_row = false;
};

// Splits UTF-8 CSV bytes row by row: commas between fields, a quoted field may hold commas, line
// ends and doubled quotes; a row ends at LF, CR LF or a lone CR. Every character that shapes a
// row is ASCII and no byte of a multi-byte character is, so the bytes are split as they are.
class RowSplitter {
  public:
    explicit RowSplitter(const QByteArray& bytes) : bytes_(bytes) {
        if (bytes_.startsWith(RESULTS_UTF8_BOM)) {
            pos_ = RESULTS_UTF8_BOM.size();
        }
    }

    bool at_end() const { return pos_ >= bytes_.size(); }
    int line() const { return line_; }

    SplitRow next() {
        SplitRow row;
        row.line = line_;
        QByteArray field;
        bool quoted = false;
        const qsizetype size = bytes_.size();
        const char* data = bytes_.constData();
        const auto end_field = [&] {
            row.fields.append(QString(decoder_.decode(field)));
            field.resize(0);
        };
        while (pos_ < size) {
            const char c = data[pos_++];
            if (quoted) {
                if (c == '"') {
                    if (pos_ < size && data[pos_] == '"') {
                        field += '"';
                        ++pos_;
                    } else {
                        quoted = false;
                    }
                } else {
                    if (c == '\n' || (c == '\r' && !(pos_ < size && data[pos_] == '\n'))) {
                        ++line_;
                        row.quoted_line_end = true;
                        row.took_a_row = row.took_a_row || _line_starts_row(true);
                    }
                    field += c;
                }
                continue;
            }
            if (c == '"' && field.isEmpty()) {
                quoted = true;
            } else if (c == ',') {
                end_field();
            } else if (c == '\n' || c == '\r') {
                if (c == '\r' && pos_ < size && data[pos_] == '\n') {
                    ++pos_;
                }
                end_field();
                ++line_;
                return row;
            } else {
                field += c;
            }
        }
        row.unclosed = quoted;
        end_field();
        return row;
    }

    // Goes on from the line after `line`, which begins at `from`, to the next line that starts a
    // row of a results file, so that one stray quote costs only the row it stands in.
    void resume_after(qsizetype from, int line) {
        pos_ = from;
        line_ = line;
        _skip_line();
        while (!at_end() && !_line_starts_row(false)) {
            _skip_line();
        }
    }

    qsizetype position() const { return pos_; }

  private:
    void _skip_line() {
        const qsizetype size = bytes_.size();
        while (pos_ < size) {
            const char c = bytes_[pos_++];
            if (c == '\n' || c == '\r') {
                if (c == '\r' && pos_ < size && bytes_[pos_] == '\n') {
                    ++pos_;
                }
                ++line_;
                return;
            }
        }
    }

    // A line starts a row when its first field is a timestamp followed by the next field, a
    // header key followed by its value, the column heads or a mark of the header block; with
    // `result_only`, only the first. A quoted student number or exam name may hold a line end,
    // but never a line that begins with an evaluation time.
    bool _line_starts_row(bool result_only) {
        QByteArrayView rest = QByteArrayView(bytes_).sliced(pos_);
        if (rest.startsWith(RESULTS_UTF8_BOM)) {
            rest = rest.sliced(RESULTS_UTF8_BOM.size());
        }
        // Every first field that starts a row is short; a long line is not looked at whole.
        constexpr qsizetype LONGEST_FIRST_FIELD = 64;
        qsizetype end = 0;
        while (end < rest.size() && rest[end] != ',' && rest[end] != '\n' && rest[end] != '\r') {
            if (++end > LONGEST_FIRST_FIELD) {
                return false;
            }
        }
        const bool more_fields = end < rest.size() && rest[end] == ',';
        const QString first = QString(decoder_.decode(rest.first(end))).trimmed();
        if (result_only) {
            return more_fields && is_results_timestamp(first);
        }
        if (more_fields) {
            return is_results_timestamp(first) || ResultsFormat::HEADER_KEYS.contains(first) ||
                   first == ResultsReader::column_heads().front();
        }
        return first == ResultsFormat::INFO_MARK || first == ResultsFormat::ROWS_MARK;
    }

    const QByteArray& bytes_;
    qsizetype pos_ = 0;
    int line_ = 1;
    // A mark in front of a later row is kept, as it would be in the middle of the text.
    QStringDecoder decoder_{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                      QStringDecoder::Flag::ConvertInitialBom};
};

}  // namespace

const QStringList& ResultsReader::column_heads() { return ResultsFormat::COLUMN_HEADS; }

std::optional<ResultsReader::Failure> ResultsReader::read(const QString& path, Sink& sink,
                                                          qint64 max_bytes) {
    // A pipe would block the open until someone writes to it, a device would never end.
    if (QFileInfo(path).isDir()) {
        return Failure{Kind::OTHER, QStringLiteral("フォルダです（成績ファイルではありません）")};
    }
    if (const std::optional<QString> kind = FileIo::not_a_regular_file(path)) {
        return Failure{Kind::OTHER,
                       QStringLiteral("%1です（成績ファイルではありません）").arg(*kind)};
    }
    const QString too_large =
        QStringLiteral("%1 MB を超えています（成績ファイルの大きさではありません）")
            .arg(max_bytes / (1024 * 1024));
    QFile file(path);
    // Unbuffered: Qt would read ahead past the cap.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return Failure{Kind::OTHER, FileIo::error_text(file, path)};
    }
    if (file.size() > max_bytes) {
        return Failure{Kind::OTHER, too_large};
    }
    // The size may be wrong (a file still being appended to, a file of /proc), so the cap holds
    // while reading too: never more than one byte past it is read.
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(std::min(file.size(), max_bytes)) + 1);
    QByteArray chunk(RESULTS_READ_CHUNK_BYTES, Qt::Uninitialized);
    while (true) {
        const qint64 got =
            file.read(chunk.data(), std::min<qint64>(chunk.size(), max_bytes + 1 - bytes.size()));
        if (got < 0) {
            return Failure{Kind::OTHER, FileIo::error_text(file, path)};
        }
        if (got == 0) {
            break;
        }
        bytes.append(chunk.constData(), static_cast<qsizetype>(got));
        if (bytes.size() > max_bytes) {
            return Failure{Kind::OTHER, too_large};
        }
    }
    chunk = QByteArray();
    return parse(bytes, sink);
}

std::optional<ResultsReader::Failure> ResultsReader::parse(const QByteArray& bytes, Sink& sink) {
    if (!is_utf8(bytes)) {
        return Failure{Kind::OTHER, QStringLiteral("UTF-8 のテキストではありません")};
    }
    std::vector<Header> headers;
    bool in_header = false;
    bool saw_structure = false;
    bool saw_content = false;
    bool gave_rows = false;
    RowSplitter splitter(bytes);
    while (!splitter.at_end()) {
        const qsizetype row_start = splitter.position();
        SplitRow split = splitter.next();
        QStringList& fields = split.fields;
        // The mark opens a file; one in front of a later row is a file appended to another whole.
        if (fields.front().startsWith(QChar(0xFEFF))) {
            fields.front().remove(0, 1);
        }
        if (is_blank_results_row(fields)) {
            continue;
        }
        const QString first = fields.front().trimmed();
        if (!saw_content) {
            saw_content = true;
            if (first == RESULTS_CONFIG_FILE_MARK) {
                return Failure{
                    Kind::EXAM_CONFIG,
                    QStringLiteral("試験設定ファイルです（成績ファイルではありません）")};
            }
            if (is_report_table_heads(fields)) {
                return Failure{Kind::REPORT_TABLE,
                               QStringLiteral("成績の一覧表です（成績ファイルではありません）")};
            }
        }
        if (split.unclosed || split.took_a_row) {
            // A quote that does not close where a field should end took the following lines
            // with it: the row is lost, the lines after it are read again.
            sink.skipped(SkippedRow{split.line, QStringLiteral("引用符が閉じていません")});
            splitter.resume_after(row_start, split.line);
            continue;
        }
        if (first == ResultsFormat::INFO_MARK && fields.size() == 1) {
            headers.push_back(Header{});
            in_header = true;
            saw_structure = true;
            continue;
        }
        if (first == ResultsFormat::ROWS_MARK && fields.size() == 1) {
            in_header = false;
            saw_structure = true;
            continue;
        }
        if (fields == column_heads()) {
            in_header = false;
            saw_structure = true;
            continue;
        }
        if (in_header && fields.size() == 2) {
            Header& header = headers.back();
            QString* const target =
                first == QStringLiteral("試験名")         ? &header.exam_name
                : first == QStringLiteral("実施日")       ? &header.exam_date
                : first == QStringLiteral("鍼体長")       ? &header.needle_length
                : first == QStringLiteral("深さ許容誤差") ? &header.tolerance_depth
                : first == QStringLiteral("角度許容誤差") ? &header.tolerance_angle
                                                          : nullptr;
            if (target) {
                *target = fields[1];
                continue;
            }
        }
        auto read = read_result_row(fields);
        if (auto* record = std::get_if<ExamResultRecord>(&read)) {
            Row row;
            row.line = split.line;
            row.record = std::move(*record);
            if (!headers.empty()) {
                row.header = static_cast<int>(headers.size()) - 1;
            }
            gave_rows = true;
            sink.row(std::move(row));
            continue;
        }
        sink.skipped(SkippedRow{split.line, std::get<QString>(read)});
        if (split.quoted_line_end) {
            // The lines a bad row ran over may be rows of their own.
            splitter.resume_after(row_start, split.line);
        }
    }
    if (saw_content && !saw_structure && !gave_rows) {
        return Failure{Kind::OTHER, QStringLiteral("成績ファイルではありません")};
    }
    sink.headers(std::move(headers));
    return std::nullopt;
}

namespace {

class ContentsSink : public ResultsReader::Sink {
  public:
    explicit ContentsSink(ResultsReader::Contents& contents) : contents_(contents) {}

    void row(ResultsReader::Row&& row) override { contents_.rows.push_back(std::move(row)); }

    void skipped(ResultsReader::SkippedRow&& skipped) override {
        contents_.skipped.push_back(std::move(skipped));
    }

    void headers(std::vector<ResultsReader::Header>&& headers) override {
        contents_.headers = std::move(headers);
    }

  private:
    ResultsReader::Contents& contents_;
};

}  // namespace

std::variant<ResultsReader::Contents, ResultsReader::Failure> ResultsReader::read(
    const QString& path) {
    Contents contents;
    contents.path = path;
    ContentsSink sink(contents);
    if (auto failure = read(path, sink)) {
        return *failure;
    }
    return contents;
}

std::variant<ResultsReader::Contents, ResultsReader::Failure> ResultsReader::parse(
    const QByteArray& bytes, const QString& path) {
    Contents contents;
    contents.path = path;
    ContentsSink sink(contents);
    if (auto failure = parse(bytes, sink)) {
        return *failure;
    }
    return contents;
}
