#include "report/report_command.h"

#include "exam_files/results_reader.h"
#include "report/report_model.h"
#include "report/report_pdf.h"
#include "report/report_plan.h"
#include "report/report_table.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <vector>

namespace {

// One name for a path, whether or not it exists yet, so that an output can be compared with the
// inputs even through a symbolic link.
QString same_file_key(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

struct ReadInputs {
    std::vector<ResultsReader::Contents> files;
    QStringList errors;
    QStringList notes;
};

ReadInputs read_inputs(const QStringList& inputs) {
    ReadInputs read;
    for (const QString& input : inputs) {
        const QFileInfo info(input);
        if (info.isDir()) {
            const QStringList names = QDir(input).entryList({QStringLiteral("*.csv")},
                                                            QDir::Files | QDir::Hidden, QDir::Name);
            if (names.isEmpty()) {
                read.errors << QStringLiteral("%1: .csv のファイルがありません").arg(input);
            }
            for (const QString& name : names) {
                const QString path = QDir(input).filePath(name);
                auto file = ResultsReader::read(path);
                if (auto* contents = std::get_if<ResultsReader::Contents>(&file)) {
                    read.files.push_back(std::move(*contents));
                    continue;
                }
                const auto& failure = std::get<ResultsReader::Failure>(file);
                // Results are saved beside the exam configuration by default, and the report's
                // own table may lie there too: a folder of results holds them as a matter of
                // course.
                if (failure.kind == ResultsReader::Kind::EXAM_CONFIG ||
                    failure.kind == ResultsReader::Kind::REPORT_TABLE) {
                    read.notes << QStringLiteral("%1: %2。読みません").arg(path, failure.reason);
                } else {
                    read.errors << QStringLiteral("%1: %2").arg(path, failure.reason);
                }
            }
            continue;
        }
        auto file = ResultsReader::read(input);
        if (auto* contents = std::get_if<ResultsReader::Contents>(&file)) {
            read.files.push_back(std::move(*contents));
        } else {
            read.errors << QStringLiteral("%1: %2").arg(
                input, std::get<ResultsReader::Failure>(file).reason);
        }
    }
    for (const ResultsReader::Contents& file : read.files) {
        for (const ResultsReader::SkippedRow& skipped : file.skipped) {
            read.notes << QStringLiteral("%1:%2: 行を読み飛ばしました: %3")
                              .arg(file.path)
                              .arg(skipped.line)
                              .arg(skipped.reason);
        }
    }
    return read;
}

}  // namespace

QString ReportCommand::default_output(const QStringList& inputs) {
    if (inputs.isEmpty()) {
        return DEFAULT_REPORT_NAME;
    }
    const QFileInfo first(inputs.front());
    const QString folder = first.isDir() ? first.filePath() : first.path();
    return QDir(folder).filePath(DEFAULT_REPORT_NAME);
}

ReportCommand::Outcome ReportCommand::make(const Job& job, const QDateTime& made_at) {
    Outcome outcome;
    if (job.inputs.isEmpty()) {
        outcome.exit_code = EXIT_USAGE;
        outcome.errors << QStringLiteral("成績ファイルかフォルダを指定してください");
        return outcome;
    }
    ReadInputs read = read_inputs(job.inputs);
    outcome.notes = read.notes;
    const QString output = job.output.isEmpty() ? default_output(job.inputs) : job.output;
    for (const ResultsReader::Contents& file : read.files) {
        const QString key = same_file_key(file.path);
        for (const QString& target : {output, job.csv}) {
            if (!target.isEmpty() && same_file_key(target) == key) {
                read.errors
                    << QStringLiteral("%1: 読み込む成績ファイルには書き出しません").arg(target);
            }
        }
    }
    if (!read.errors.isEmpty()) {
        outcome.exit_code = EXIT_BAD_INPUT;
        outcome.errors = read.errors;
        return outcome;
    }

    const ReportModel model = ReportModel::build(read.files);
    const ReportPlan plan = ReportPlan::make(model);
    if (auto error = ReportPdf::write(model, plan, output, made_at)) {
        outcome.exit_code = EXIT_WRITE_FAILED;
        outcome.errors << QStringLiteral("%1: レポートを書き出せません: %2").arg(output, *error);
        return outcome;
    }
    outcome.output = output;
    if (!job.csv.isEmpty()) {
        QSaveFile table(job.csv);
        const QByteArray bytes = ReportTable::csv(read.files);
        if (!table.open(QIODevice::WriteOnly) || table.write(bytes) != bytes.size() ||
            !table.commit()) {
            outcome.exit_code = EXIT_WRITE_FAILED;
            outcome.errors << QStringLiteral("%1: 一覧表を書き出せません: %2")
                                  .arg(job.csv, table.errorString());
        }
    }
    return outcome;
}
