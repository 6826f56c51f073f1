/*
 * Turns results files and folders into a PDF report and, on request, a flat table.
 * ReportCommand::make checks the outputs first, then read_inputs feeds every file through one
 * ReportSink into one model builder, and only a model read without errors is planned and written.
 * Errors end the job with an exit code, while notes travel along in the outcome and stop nothing.
 * Paths are compared by same_file_key, so that no output replaces an input or the other output.
 */
#include "report/report_command.h"

#include "exam_files/file_io.h"
#include "exam_files/results_reader.h"
#include "report/exam_record_reader.h"
#include "report/report_model.h"
#include "report/report_pdf.h"
#include "report/report_plan.h"
#include "report/report_table.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <optional>
#include <vector>

namespace {

// A file of rubbish may have a million rows that do not read; a few hundred lines say enough.
constexpr int MAX_NOTED_SKIPS_PER_FILE = 200;
// The flat table goes to the file in pieces of about this size.
constexpr qsizetype TABLE_PIECE_BYTES = 1024 * 1024;

// One name for a path, whether or not it exists yet, so that an output can be compared with the
// inputs and the other output even through a symbolic link, also one to a file not yet made.
QString same_file_key(const QString& path) {
    QString target = QFileInfo(path).absoluteFilePath();
    // As many links as the system itself follows.
    for (int hop = 0; hop < 40 && QFileInfo(target).isSymLink(); ++hop) {
        target = QFileInfo(target).symLinkTarget();
    }
    const QFileInfo info(target);
    // canonicalFilePath() is empty for a file that does not exist, which is the usual case for a
    // new output.
    if (const QString canonical = info.canonicalFilePath(); !canonical.isEmpty()) {
        return canonical;
    }
    // For a file not yet made, the folder is resolved and the name put back: with "out" a link to
    // "/data/x", "out/r.pdf" becomes "/data/x/r.pdf". If the folder is missing too, the cleaned
    // absolute path has to do.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath())
                            : QDir(folder).filePath(info.fileName());
}

// Why nothing can be written at `path`, when something other than a regular file stands there:
// a device would be replaced by a regular file, a pipe would block.
std::optional<QString> unfit_output(const QString& path) {
    if (QFileInfo(path).isDir()) {
        return QStringLiteral("フォルダ");
    }
    return FileIo::not_a_regular_file(path);
}

// Hands the rows of the file being read to the model and keeps the notes of its skipped rows.
class ReportSink : public ResultsReader::Sink {
  public:
    explicit ReportSink(ReportModel::Builder& builder) : builder_(builder) {}

    // One sink serves all files in turn, so the notes and the count of the file before must go, or
    // they would be reported again under this path.
    void begin_file(const QString& path) {
        builder_.begin_file(path);
        skipped_.clear();
        skipped_count_ = 0;
    }

    void row(ResultsReader::Row&& row) override { builder_.row(std::move(row)); }

    void skipped(ResultsReader::SkippedRow&& skipped) override {
        // The count goes up for every skipped row, but only the first MAX_NOTED_SKIPS_PER_FILE are
        // kept. end_file() needs the full count for the builder and for its closing note.
        if (skipped_count_++ < MAX_NOTED_SKIPS_PER_FILE) {
            skipped_.push_back(std::move(skipped));
        }
    }

    void headers(std::vector<ResultsReader::Header>&& headers) override {
        builder_.headers(std::move(headers));
    }

    // The notes of the file read, which counts its skipped rows.
    void end_file(const QString& path, QStringList& notes) {
        builder_.skipped(skipped_count_);
        for (const ResultsReader::SkippedRow& skipped : skipped_) {
            notes << QStringLiteral("%1:%2: 行を読み飛ばしました: %3")
                         .arg(path)
                         .arg(skipped.line)
                         .arg(skipped.reason);
        }
        // For 1250 skipped rows there are 200 single notes and one more that speaks of the other
        // 1050.
        if (skipped_count_ > MAX_NOTED_SKIPS_PER_FILE) {
            notes << QStringLiteral("%1: ほかに %2 行を読み飛ばしました")
                         .arg(path)
                         .arg(skipped_count_ - MAX_NOTED_SKIPS_PER_FILE);
        }
    }

    void drop_file() { builder_.drop_file(); }

  private:
    // Not owned: the builder must outlive the sink, which is why read_inputs declares it first.
    ReportModel::Builder& builder_;
    std::vector<ResultsReader::SkippedRow> skipped_;
    int skipped_count_ = 0;
};

// What reading gave: any entry in errors keeps make() from writing, while notes are only passed on
// to the user.
struct ReadInputs {
    ReportModel model;
    QStringList errors;
    QStringList notes;
};

// Reads every input even after one has failed, so that the user sees all the errors of a run at
// once. For each file the builder gets begin_file, then the exam record, then the rows, and at the
// end either the skipped count or drop_file.
ReadInputs read_inputs(const QStringList& inputs, const QStringList& outputs) {
    ReadInputs read;
    QStringList output_keys;
    for (const QString& output : outputs) {
        output_keys << same_file_key(output);
    }
    ReportModel::Builder builder;
    ReportSink sink(builder);
    // `in_folder`: results are saved beside the exam configuration by default, and the report's
    // own table may lie there too: a folder of results holds them as a matter of course.
    const auto read_file = [&](const QString& path, bool in_folder) {
        // output_keys runs parallel to outputs, so the index found also names the output in the
        // message. The test comes before begin_file, so a refused file never reaches the builder.
        const int output = static_cast<int>(output_keys.indexOf(same_file_key(path)));
        if (output >= 0) {
            read.errors << QStringLiteral("%1: 読み込む成績ファイルには書き出しません")
                               .arg(outputs[output]);
            return;
        }
        sink.begin_file(path);
        const ExamRecordReader::Contents records = ExamRecordReader::read_beside(path);
        // The exam record only adds to the results, so whatever is wrong with it becomes a note
        // and the results file is still read.
        if (!records.error.isEmpty()) {
            read.notes << QStringLiteral("%1: 試験の記録を読めません（%2）。記録なしで読みます")
                              .arg(records.path, records.error);
        }
        for (const ExamRecordReader::SkippedLine& skipped : records.skipped) {
            read.notes << QStringLiteral("%1:%2: 試験の記録の行を読み飛ばしました: %3")
                              .arg(records.path)
                              .arg(skipped.line)
                              .arg(skipped.reason);
        }
        for (const ExamRecordReader::SkippedLine& bad : records.bad_motions) {
            read.notes << QStringLiteral(
                              "%1:%2: 動きの記録を読み飛ばしました（結果は動きなしで読みます）: %3")
                              .arg(records.path)
                              .arg(bad.line)
                              .arg(bad.reason);
        }
        builder.records(records);
        const std::optional<ResultsReader::Failure> failure = ResultsReader::read(path, sink);
        if (!failure) {
            sink.end_file(path, read.notes);
            return;
        }
        // Rows may have reached the builder before the failure, so the file is withdrawn as a
        // whole. end_file() is not called, and the notes on its skipped rows are not reported.
        sink.drop_file();
        // The same file is judged by how it was given: an exam configuration found in a folder is
        // passed over with a note, but one named directly is an error.
        if (in_folder && (failure->kind == ResultsReader::Kind::EXAM_CONFIG ||
                          failure->kind == ResultsReader::Kind::REPORT_TABLE)) {
            read.notes << QStringLiteral("%1: %2。読みません").arg(path, failure->reason);
        } else {
            read.errors << QStringLiteral("%1: %2").arg(path, failure->reason);
        }
    };
    for (const QString& input : inputs) {
        if (!QFileInfo(input).isDir()) {
            read_file(input, false);
            continue;
        }
        // Subfolders are not searched. Qt matches the pattern without regard to case, so
        // "S001.CSV" is found as well, and sorting by name fixes the order in which files reach
        // the builder.
        const QStringList names = QDir(input).entryList({QStringLiteral("*.csv")},
                                                        QDir::Files | QDir::Hidden, QDir::Name);
        if (names.isEmpty()) {
            read.errors << QStringLiteral("%1: .csv のファイルがありません").arg(input);
        }
        for (const QString& name : names) {
            read_file(QDir(input).filePath(name), true);
        }
    }
    // finish() is called on an rvalue, so neither the builder nor the sink that refers to it may
    // be used afterwards.
    read.model = std::move(builder).finish();
    return read;
}

// The flat table into the file, piece by piece rather than as one copy of every row.
std::optional<QString> write_table(const ReportModel& model, const QString& path) {
    // QSaveFile writes to a temporary file and puts it in place at commit(), so each early return
    // below leaves an existing table as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return FileIo::error_text(file, path);
    }
    QByteArray piece = ReportTable::head();
    // The loop makes one pass beyond the last row to write what is left in the piece. With no rows
    // at all, that pass writes the head alone.
    for (std::size_t r = 0; r <= model.rows.size(); ++r) {
        if (r < model.rows.size()) {
            piece += ReportTable::row(model, model.rows[r]);
        }
        if (piece.size() >= TABLE_PIECE_BYTES || r == model.rows.size()) {
            if (auto error = FileIo::write_all(file, path, piece)) {
                return error;
            }
            piece.clear();
        }
    }
    if (!file.commit()) {
        return FileIo::error_text(file, path);
    }
    return std::nullopt;
}

}  // namespace

// Only the first input decides the place: the folder itself if it is one, otherwise the folder
// that holds the file, so "a/S001.csv" puts the report in "a".
QString ReportCommand::default_output(const QStringList& inputs) {
    if (inputs.isEmpty()) {
        return DEFAULT_REPORT_NAME;
    }
    const QFileInfo first(inputs.front());
    const QString folder = first.isDir() ? first.filePath() : first.path();
    return QDir(folder).filePath(DEFAULT_REPORT_NAME);
}

// Each stage returns early with its own exit code: EXIT_USAGE for a job that makes no sense,
// EXIT_WRITE_FAILED for an output that cannot be written, EXIT_BAD_INPUT for inputs that do not
// read. Nothing is written before all the inputs have been read.
ReportCommand::Outcome ReportCommand::make(const Job& job, const QDateTime& made_at) {
    Outcome outcome;
    if (job.inputs.isEmpty()) {
        outcome.exit_code = EXIT_USAGE;
        outcome.errors << QStringLiteral("成績ファイルかフォルダを指定してください");
        return outcome;
    }
    const QString output = job.output.isEmpty() ? default_output(job.inputs) : job.output;
    QStringList outputs{output};
    if (!job.csv.isEmpty()) {
        // The table would replace the report just written.
        if (same_file_key(job.csv) == same_file_key(output)) {
            outcome.exit_code = EXIT_USAGE;
            outcome.errors << QStringLiteral("%1: レポートと一覧表に同じファイルは指定できません")
                                  .arg(job.csv);
            return outcome;
        }
        outputs << job.csv;
    }
    // Both targets are looked at before stopping, and before the inputs are read, so a bad target
    // is reported without a long wait.
    for (const QString& target : outputs) {
        if (const std::optional<QString> kind = unfit_output(target)) {
            outcome.errors
                << QStringLiteral("%1: %2です。ここには書き出せません").arg(target, *kind);
        }
    }
    if (!outcome.errors.isEmpty()) {
        outcome.exit_code = EXIT_WRITE_FAILED;
        return outcome;
    }

    ReadInputs read = read_inputs(job.inputs, outputs);
    outcome.notes = read.notes;
    // One unreadable input stops the whole report, so that it is not made from part of what was
    // asked for. The notes set above stay in the outcome.
    if (!read.errors.isEmpty()) {
        outcome.exit_code = EXIT_BAD_INPUT;
        outcome.errors = read.errors;
        return outcome;
    }

    const ReportModel& model = read.model;
    for (const ReportModel::Contradiction& contradiction : model.contradictions) {
        const ReportModel::Row& row = model.rows[static_cast<std::size_t>(contradiction.row)];
        outcome.notes << QStringLiteral("%1:%2: 合否が許容誤差と合いません: %3")
                             .arg(model.files[static_cast<std::size_t>(row.file)])
                             .arg(row.line)
                             .arg(model.contradiction_text(contradiction));
    }
    // The model's list may hold fewer contradictions than it counted; the difference is given as
    // one number.
    if (model.contradiction_count > static_cast<int>(model.contradictions.size())) {
        outcome.notes << QStringLiteral("ほかに %1 件、合否が許容誤差と合いません")
                             .arg(model.contradiction_count -
                                  static_cast<int>(model.contradictions.size()));
    }
    const ReportPlan plan = ReportPlan::make(model, job.thresholds);
    for (const ReportPlan::Page& page : plan.pages) {
        if (page.omitted_rows > 0) {
            outcome.notes
                << QStringLiteral("学籍番号 %1: 表が %2 ページを超えるため %3 行を省きました")
                       .arg(model.students[static_cast<std::size_t>(page.student)].student_id)
                       .arg(ReportPlan::MAX_STUDENT_PAGES)
                       .arg(page.omitted_rows);
        }
    }
    if (auto error = ReportPdf::write(model, plan, output, made_at, job.thresholds)) {
        outcome.exit_code = EXIT_WRITE_FAILED;
        outcome.errors << QStringLiteral("%1: レポートを書き出せません: %2").arg(output, *error);
        return outcome;
    }
    // Set only once the PDF is written. If the table then fails, the exit code says so, but the
    // outcome still names the finished report.
    outcome.output = output;
    if (!job.csv.isEmpty()) {
        if (auto error = write_table(model, job.csv)) {
            outcome.exit_code = EXIT_WRITE_FAILED;
            outcome.errors << QStringLiteral("%1: 一覧表を書き出せません: %2").arg(job.csv, *error);
        }
    }
    return outcome;
}
