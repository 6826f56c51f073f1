// ExamResultsFile appends an exam's results to a CSV results file. It only ever appends: a new
// file gets the header block, an empty file the byte-order mark, and nothing already in a file is
// rewritten. An export either lands whole or leaves the file as it was. Reals are written in
// their shortest round-trip form.
#pragma once

#include "exam_files/exam_config.h"
#include "exam_files/exam_record.h"
#include "exam_files/exam_result_record.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <optional>
#include <vector>

class ExamResultsFile {
  public:
    struct Header {
        QString exam_name;
        QDate export_date;
        QString needle_length;
        double tolerance_depth = ExamConfig::DEFAULT_TOLERANCE;
        double tolerance_angle = ExamConfig::DEFAULT_TOLERANCE;
    };

    // The header of an exam run with `config`, exported on `export_date`.
    static Header header_for(const ExamConfig& config, const QDate& export_date);
    // The header the results rows of `record` go under: its exam, exported on its export day.
    static Header header_for(const ExamRecord& record);

    // The nine rows that open a new results file.
    static QByteArray header_block(const Header& header);

    static QByteArray result_rows(const std::vector<ExamResultRecord>& results);

    // An export holds a lock file beside the results file. A lock left by a crashed program on
    // this machine is taken over at once; one from another machine once it is this old.
    static constexpr int LOCK_STALE_MS = 10'000;
    // Longer than the stale time, so that one export always gets past a crashed station's lock.
    static constexpr int LOCK_WAIT_MS = 12'000;

    // Appends to the file at `path`, creating it when missing, after ending a last row that has
    // no line end. A symbolic link is followed to the file it leads to. Refused before anything
    // is written: what is no regular file (a FIFO, a device, a socket, a folder), the exam
    // configuration `config_file`, and a file that neither is empty nor reads as a results file
    // (UTF-8 text whose last rows are result rows or header rows). On failure the file is put
    // back as it was (removed when this export created it). Returns the reason for a refusal
    // naming the file, the system's description of a failure, or nothing on success.
    static std::optional<QString> append(const QString& path, const Header& header,
                                         const std::vector<ExamResultRecord>& results,
                                         int lock_wait_ms = LOCK_WAIT_MS,
                                         const QString& config_file = QString());

    // The export of one exam: its rows appended as above under the header `record` implies, and
    // its record line appended to the record file (ExamRecord::companion_path) beside the file
    // the path leads to, under the same lock. The record file is followed through links and
    // refused as the results file is, and also when it neither is empty nor ends in record lines.
    // Both files take the export or both are put back as they were. A refusal or failure of the
    // record file names it.
    static std::optional<QString> append(const QString& path, const ExamRecord& record,
                                         int lock_wait_ms = LOCK_WAIT_MS,
                                         const QString& config_file = QString());

    static QString lock_path(const QString& path);

    // "{student_id}.csv" in the folder of `config_file`, or in `current_dir` when there is no
    // configuration path.
    static QString suggested_path(const QString& config_file, const QString& student_id,
                                  const QString& current_dir);
};
