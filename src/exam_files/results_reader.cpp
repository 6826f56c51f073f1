#include "exam_files/results_reader.h"

#include "exam_files/number_format.h"

#include <QDate>
#include <QFile>
#include <QStringDecoder>
#include <QTime>

namespace {

const QString RESULTS_INFO_MARK = QStringLiteral("# 試験情報");
const QString RESULTS_ROWS_MARK = QStringLiteral("# 結果");
const QString RESULTS_CONFIG_FILE_MARK = QStringLiteral("# 試験設定ファイル");
const QString RESULTS_PASS_MARK = QStringLiteral("合");
const QString RESULTS_FAIL_MARK = QStringLiteral("否");
constexpr int RESULTS_ROW_FIELDS = 11;

bool is_blank_results_row(const QStringList& fields) {
    return fields.size() == 1 && fields.front().trimmed().isEmpty();
}

// "%Y-%m-%d %H:%M:%S" exactly, and a real date and time.
bool is_results_timestamp(const QString& text) {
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
    const auto number = [&text](int from, int length) {
        return QStringView(text).mid(from, length).toInt();
    };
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
        if (fields[i] != RESULTS_PASS_MARK && fields[i] != RESULTS_FAIL_MARK) {
            return QStringLiteral("%1「%2」が合・否ではありません")
                .arg(ResultsReader::column_heads()[i], fields[i]);
        }
    }
    record.depth_pass = fields[9];
    record.angle_pass = fields[10];
    return record;
}

bool is_report_table_heads(const QStringList& fields) {
    const QStringList& heads = ResultsReader::column_heads();
    return fields.size() > heads.size() && fields.mid(fields.size() - heads.size()) == heads;
}

}  // namespace

const QStringList& ResultsReader::column_heads() {
    static const QStringList heads = {
        QStringLiteral("評価時刻"), QStringLiteral("学籍番号"), QStringLiteral("項目"),
        QStringLiteral("目標深度"), QStringLiteral("目標角度"), QStringLiteral("計測深度"),
        QStringLiteral("計測角度"), QStringLiteral("深度誤差"), QStringLiteral("角度誤差"),
        QStringLiteral("深度判定"), QStringLiteral("角度判定")};
    return heads;
}

std::vector<QStringList> ResultsReader::split_rows(const QString& text, std::vector<int>* lines) {
    std::vector<QStringList> rows;
    QStringList fields;
    QString field;
    bool quoted = false;
    bool row_open = false;
    int line = 1;
    int row_line = 1;
    const auto end_row = [&] {
        fields.append(field);
        rows.push_back(std::move(fields));
        if (lines) {
            lines->push_back(row_line);
        }
        fields = QStringList();
        field.clear();
        row_open = false;
    };
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (!row_open) {
            row_open = true;
            row_line = line;
        }
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < size && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (c == u'\n' || (c == u'\r' && !(i + 1 < size && text[i + 1] == u'\n'))) {
                    ++line;
                }
                field += c;
            }
            continue;
        }
        if (c == u'"' && field.isEmpty()) {
            quoted = true;
        } else if (c == u',') {
            fields.append(field);
            field.clear();
        } else if (c == u'\n' || c == u'\r') {
            if (c == u'\r' && i + 1 < size && text[i + 1] == u'\n') {
                ++i;
            }
            end_row();
            ++line;
        } else {
            field += c;
        }
    }
    if (row_open) {
        end_row();
    }
    return rows;
}

std::variant<ResultsReader::Contents, ResultsReader::Failure> ResultsReader::read(
    const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Failure{Kind::OTHER, file.errorString()};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return Failure{Kind::OTHER, file.errorString()};
    }
    return parse(bytes, path);
}

std::variant<ResultsReader::Contents, ResultsReader::Failure> ResultsReader::parse(
    const QByteArray& bytes, const QString& path) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return Failure{Kind::OTHER, QStringLiteral("UTF-8 のテキストではありません")};
    }
    std::vector<int> lines;
    std::vector<QStringList> rows = split_rows(text, &lines);

    Contents contents;
    contents.path = path;
    bool in_header = false;
    bool saw_structure = false;
    bool saw_content = false;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        QStringList& fields = rows[r];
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
        if (first == RESULTS_INFO_MARK && fields.size() == 1) {
            contents.headers.push_back(Header{});
            in_header = true;
            saw_structure = true;
            continue;
        }
        if (first == RESULTS_ROWS_MARK && fields.size() == 1) {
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
            Header& header = contents.headers.back();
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
            row.line = lines[r];
            row.record = std::move(*record);
            if (!contents.headers.empty()) {
                row.header = static_cast<int>(contents.headers.size()) - 1;
            }
            contents.rows.push_back(std::move(row));
        } else {
            contents.skipped.push_back(SkippedRow{lines[r], std::get<QString>(read)});
        }
    }
    if (saw_content && !saw_structure && contents.rows.empty()) {
        return Failure{Kind::OTHER, QStringLiteral("成績ファイルではありません")};
    }
    return contents;
}
