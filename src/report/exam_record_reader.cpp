#include "report/exam_record_reader.h"

#include "exam_files/file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

const QString RECORD_MARK = QStringLiteral("orvelin-exam");
const QString RECORD_SUFFIX = QStringLiteral(".exam.jsonl");

std::optional<double> number_of(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    return value.isDouble() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

// The export on one line, with its items; or why the line is no export.
std::optional<QString> read_line(const QByteArray& line, ExamRecordReader::Contents& contents,
                                 int number) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError) {
        return QStringLiteral("JSON として読めません（%1）").arg(error.errorString());
    }
    if (!document.isObject()) {
        return QStringLiteral("JSON のオブジェクトではありません");
    }
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("record")).toString() != RECORD_MARK) {
        return QStringLiteral("試験の記録ではありません");
    }
    const QString student_id = object.value(QStringLiteral("student_id")).toString();
    const QJsonValue items = object.value(QStringLiteral("items"));
    if (student_id.isEmpty() || !items.isArray()) {
        return QStringLiteral("学籍番号か評価項目がありません");
    }
    ExamRecordReader::Exam exam;
    exam.line = number;
    exam.exam_name = object.value(QStringLiteral("exam_name")).toString();
    exam.started_at = object.value(QStringLiteral("started_at")).toString();
    exam.config_file = object.value(QStringLiteral("config_file")).toString();
    exam.needle_length = object.value(QStringLiteral("needle_length")).toString();
    exam.tolerance_depth = number_of(object, QStringLiteral("tolerance_depth_mm"));
    exam.tolerance_angle = number_of(object, QStringLiteral("tolerance_angle_deg"));
    exam.estimator = object.value(QStringLiteral("estimator")).toString();
    exam.student_id = student_id;
    const int exam_index = static_cast<int>(contents.exams.size());
    std::vector<ExamRecordReader::Item> read_items;
    for (const QJsonValue& value : items.toArray()) {
        const QJsonObject item = value.toObject();
        const QJsonValue number_value = item.value(QStringLiteral("item"));
        const QString evaluated_at = item.value(QStringLiteral("evaluated_at")).toString();
        if (!number_value.isDouble() || evaluated_at.isEmpty()) {
            return QStringLiteral("項目番号か評価時刻のない項目があります");
        }
        read_items.push_back({exam_index, student_id, evaluated_at, number_value.toInt(),
                              item.value(QStringLiteral("manual")).toBool()});
    }
    contents.exams.push_back(std::move(exam));
    contents.items.insert(contents.items.end(), read_items.begin(), read_items.end());
    return std::nullopt;
}

}  // namespace

QString ExamRecordReader::record_path(const QString& results_path) {
    QString target = QFileInfo(results_path).absoluteFilePath();
    // The writer keeps the record beside the file itself, as its lock does.
    for (int hop = 0; hop < 40 && QFileInfo(target).isSymLink(); ++hop) {
        target = QFileInfo(QFileInfo(target).symLinkTarget()).absoluteFilePath();
    }
    const QFileInfo info(target);
    const QString name = info.fileName();
    const QString base =
        name.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive) ? name.chopped(4) : name;
    return QDir(info.absolutePath()).filePath(base + RECORD_SUFFIX);
}

ExamRecordReader::Contents ExamRecordReader::read_beside(const QString& results_path) {
    Contents contents;
    contents.path = record_path(results_path);
    if (!QFileInfo::exists(contents.path)) {
        return contents;
    }
    contents.exists = true;
    if (const std::optional<QString> kind = FileIo::not_a_regular_file(contents.path)) {
        contents.error = QStringLiteral("%1です").arg(*kind);
        return contents;
    }
    QFile file(contents.path);
    if (!file.open(QIODevice::ReadOnly)) {
        contents.error = FileIo::error_text(file, contents.path);
        return contents;
    }
    const QByteArray bytes = file.read(MAX_FILE_BYTES + 1);
    if (bytes.size() > MAX_FILE_BYTES) {
        contents.error = QStringLiteral("%1 MB を超えています").arg(MAX_FILE_BYTES / (1024 * 1024));
        return contents;
    }
    Contents parsed = parse(bytes, contents.path);
    parsed.exists = true;
    return parsed;
}

ExamRecordReader::Contents ExamRecordReader::parse(const QByteArray& bytes, const QString& path) {
    Contents contents;
    contents.path = path;
    int number = 0;
    qsizetype from = 0;
    while (from < bytes.size()) {
        qsizetype to = bytes.indexOf('\n', from);
        if (to < 0) {
            to = bytes.size();
        }
        ++number;
        const QByteArray line = bytes.sliced(from, to - from).trimmed();
        from = to + 1;
        if (line.isEmpty()) {
            continue;
        }
        if (auto reason = read_line(line, contents, number)) {
            contents.skipped.push_back({number, *reason});
        }
    }
    return contents;
}
