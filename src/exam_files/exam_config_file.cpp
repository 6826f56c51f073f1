#include "exam_files/exam_config_file.h"

#include "exam_files/csv_writer.h"
#include "exam_files/file_io.h"
#include "exam_files/number_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <system_error>

namespace {

const QString ITEM_SECTION_MARK = QStringLiteral("試験項目");
const QString ITEM_HEADER_PREFIX = QStringLiteral("項目,");
const QString ITEM_HEADER_PREFIX_EN = QStringLiteral("item,");

ExamConfigFile::LoadResult failure(const QString& error) { return {std::nullopt, error}; }

// A message box must stay readable whatever a file holds: a quoted value or line is cut to a
// short prefix.
constexpr qsizetype QUOTE_LIMIT = 40;

QString quoted_prefix(const QString& text) {
    if (text.size() <= QUOTE_LIMIT) {
        return text;
    }
    return text.left(QUOTE_LIMIT) + QStringLiteral("…");
}

}  // namespace

QStringList ExamConfigFile::_split_lines(const QString& text) {
    QStringList lines;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\n' || c == u'\r') {
            lines.append(current);
            current.clear();
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
                ++i;
            }
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty()) {
        lines.append(current);
    }
    return lines;
}

// The writer quotes a field only when it holds a comma or a double quote (within one line).
// A line is read with its quotes removed only when writing its fields back gives exactly the
// line again and at least one field was quoted: such a line can only have come from the
// writer's quoting, so every other line keeps reading as a plain split at each comma.
std::optional<QStringList> ExamConfigFile::_split_writer_quoted(const QString& line) {
    if (!line.contains(u'"')) {
        return std::nullopt;
    }
    QStringList fields;
    qsizetype i = 0;
    while (true) {
        QString field;
        if (i < line.size() && line.at(i) == u'"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                if (line.at(i) == u'"') {
                    if (i + 1 < line.size() && line.at(i + 1) == u'"') {
                        field.append(u'"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                field.append(line.at(i));
                ++i;
            }
            if (!closed || (i < line.size() && line.at(i) != u',')) {
                return std::nullopt;
            }
        } else {
            while (i < line.size() && line.at(i) != u',') {
                field.append(line.at(i));
                ++i;
            }
        }
        fields.append(field);
        if (i >= line.size()) {
            break;
        }
        ++i;  // the comma
    }
    QStringList rewritten;
    for (const QString& field : fields) {
        rewritten.append(CsvWriter::field(field));
    }
    if (rewritten.join(u',') != line) {
        return std::nullopt;
    }
    return fields;
}

QStringList ExamConfigFile::_split_setting_line(const QString& line) {
    if (auto quoted = _split_writer_quoted(line)) {
        return *quoted;
    }
    return line.split(u',');
}

bool ExamConfigFile::_starts_item_section(const QString& line) {
    return line.contains(ITEM_SECTION_MARK);
}

ExamConfigFile::LoadResult ExamConfigFile::parse(const QByteArray& bytes) {
    // A leading byte-order mark stays in the text, as U+FEFF in front of the first line.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom |
                                                     QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return failure(QStringLiteral("UTF-8 のテキストとして読めません"));
    }

    ExamConfig config;
    bool in_items = false;
    int line_number = 0;
    for (const QString& raw_line : _split_lines(text)) {
        ++line_number;
        const QString line = raw_line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            if (_starts_item_section(line)) {
                in_items = true;
            }
            continue;
        }
        if (in_items) {
            if (line.startsWith(ITEM_HEADER_PREFIX_EN) || line.startsWith(ITEM_HEADER_PREFIX)) {
                continue;
            }
            const QStringList fields = line.split(u',');
            if (fields.size() < 3) {
                continue;
            }
            const auto item = NumberFormat::read_integer(fields.at(0));
            const auto depth = NumberFormat::read_real(fields.at(1));
            const auto angle = NumberFormat::read_real(fields.at(2));
            if (!item || !depth || !angle) {
                return failure(QStringLiteral("%1 行目の試験項目を数値として読めません: %2")
                                   .arg(line_number)
                                   .arg(quoted_prefix(line)));
            }
            config.items.push_back(ExamItem{*item, *depth, *angle});
        } else {
            const QStringList fields = _split_setting_line(line);
            if (fields.size() < 2) {
                continue;
            }
            config.settings.insert(fields.at(0).trimmed(), fields.at(1).trimmed());
        }
    }

    if (const auto unreadable = config.unreadable_number()) {
        return failure(
            QStringLiteral("設定値が数値ではありません: %1 = %2")
                .arg(quoted_prefix(unreadable->first), quoted_prefix(unreadable->second)));
    }
    // The measurement subtracts the exposed part from this length; a hand-edited 0 or 3e9 would
    // give silent zero depths or depths past any needle.
    if (const double length = config.needle_length();
        !(length >= ExamConfig::MIN_NEEDLE_LENGTH && length <= ExamConfig::MAX_NEEDLE_LENGTH)) {
        return failure(QStringLiteral("鍼体長が範囲外です（%1〜%2 mm）: %3")
                           .arg(ExamConfig::MIN_NEEDLE_LENGTH)
                           .arg(ExamConfig::MAX_NEEDLE_LENGTH)
                           .arg(quoted_prefix(config.needle_length_text())));
    }
    // A negative tolerance fails every item and a huge one passes every item; either would
    // judge an exam without telling anyone. The default depth tolerance is checked too: on a
    // needle shorter than it, it would pass every depth, and the editor, which always writes the
    // tolerance out, would save a file that no longer loads.
    if (!(config.tolerance_depth() >= ExamConfig::MIN_TOLERANCE &&
          config.tolerance_depth() <= config.needle_length())) {
        const auto text = config.tolerance_depth_text();
        return failure(QStringLiteral("深さ許容誤差が範囲外です（%1〜%2 mm）: %3")
                           .arg(ExamConfig::MIN_TOLERANCE)
                           .arg(config.needle_length())
                           .arg(text ? quoted_prefix(*text)
                                     : QString::number(config.tolerance_depth()) +
                                           QStringLiteral("（既定値）")));
    }
    if (const auto text = config.tolerance_angle_text();
        text && !(config.tolerance_angle() >= ExamConfig::MIN_TOLERANCE &&
                  config.tolerance_angle() <= ExamConfig::MAX_TOLERANCE_ANGLE)) {
        return failure(QStringLiteral("角度許容誤差が範囲外です（%1〜%2°）: %3")
                           .arg(ExamConfig::MIN_TOLERANCE)
                           .arg(ExamConfig::MAX_TOLERANCE_ANGLE)
                           .arg(quoted_prefix(*text)));
    }
    return {std::move(config), QString()};
}

ExamConfigFile::LoadResult ExamConfigFile::load(const QString& path) {
    // A FIFO would block the open until someone writes, a device would stream without end.
    if (const auto kind = FileIo::not_a_regular_file(path)) {
        return failure(QStringLiteral("通常のファイルではありません（%1）").arg(*kind));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return failure(FileIo::error_text(file, path));
    }
    const auto too_large = [] {
        return failure(
            QStringLiteral("ファイルが大きすぎます（上限 %1 KB）").arg(MAX_FILE_BYTES / 1024));
    };
    if (file.size() > MAX_FILE_BYTES) {
        return too_large();
    }
    // The file may grow between the size check and the read.
    const QByteArray bytes = file.read(MAX_FILE_BYTES + 1);
    if (file.error() != QFileDevice::NoError) {
        return failure(FileIo::error_text(file, path));
    }
    if (bytes.size() > MAX_FILE_BYTES) {
        return too_large();
    }
    return parse(bytes);
}

QByteArray ExamConfigFile::serialize(const Draft& draft) {
    QByteArray out = CsvWriter::byte_order_mark();
    out += CsvWriter::row_utf8({QStringLiteral("# 試験設定ファイル")});
    out += CsvWriter::row_utf8({ExamConfig::KEY_EXAM_NAME, draft.exam_name});
    out +=
        CsvWriter::row_utf8({ExamConfig::KEY_NEEDLE_LENGTH, QString::number(draft.needle_length)});
    out += CsvWriter::row_utf8(
        {ExamConfig::KEY_TOLERANCE_DEPTH, QString::number(draft.tolerance_depth)});
    out += CsvWriter::row_utf8(
        {ExamConfig::KEY_TOLERANCE_ANGLE, QString::number(draft.tolerance_angle)});
    out += CsvWriter::row_utf8({ExamConfig::KEY_ORDER, draft.random_order
                                                           ? QStringLiteral("random")
                                                           : QStringLiteral("sequential")});
    out += CsvWriter::row_utf8({});
    out += CsvWriter::row_utf8({QStringLiteral("# 試験項目")});
    out += CsvWriter::row_utf8(
        {QStringLiteral("項目"), QStringLiteral("深度"), QStringLiteral("角度")});
    int position = 0;
    for (const Target& target : draft.items) {
        ++position;
        out += CsvWriter::row_utf8({QString::number(position), QString::number(target.depth),
                                    QString::number(target.angle)});
    }
    return out;
}

std::optional<QString> ExamConfigFile::save(const QString& path, const Draft& draft) {
    // The new content goes to a temporary file beside the target and replaces it only after
    // every byte was written; on any failure the previous file stays as it was.
    const QByteArray bytes = serialize(draft);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (_only_in_place_writable(path)) {
            return _save_in_place(path, bytes);
        }
        return FileIo::error_text(file, path);
    }
    if (auto error = FileIo::write_all(file, path, bytes)) {
        file.cancelWriting();
        return error;
    }
    if (!file.commit()) {
        return FileIo::error_text(file, path);
    }
    return std::nullopt;
}

bool ExamConfigFile::_only_in_place_writable(const QString& path) {
    const QFileInfo target(path);
    return target.isFile() && target.isWritable() && !QFileInfo(target.absolutePath()).isWritable();
}

// A folder where no new file may be created still lets a writable file in it be rewritten. The
// previous content is kept in memory and written back when the new one does not fit.
std::optional<QString> ExamConfigFile::_save_in_place(const QString& path,
                                                      const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        return FileIo::error_text(file, path);
    }
    const QByteArray previous = file.readAll();
    auto error = file.seek(0) ? FileIo::write_all(file, path, bytes)
                              : std::optional<QString>(FileIo::error_text(file, path));
    if (!error && !file.resize(bytes.size())) {
        error = FileIo::error_text(file, path);
    }
    if (error) {
        if (file.seek(0) && !FileIo::write_all(file, path, previous)) {
            file.resize(previous.size());
        }
    }
    return error;
}
