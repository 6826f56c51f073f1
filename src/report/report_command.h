// ReportCommand makes the progress report from results files and folders: it reads every file
// before it writes anything, so that a file which is no results file leaves no PDF behind, and it
// never writes over a file it reads. The report and the table go to two different regular files
// (or new names), never to a device or a pipe. Used by the command line and by the desktop's file
// chooser.
#pragma once

#include "report/triage.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

class ReportCommand {
  public:
    static constexpr int EXIT_OK = 0;
    static constexpr int EXIT_USAGE = 1;
    static constexpr int EXIT_BAD_INPUT = 2;
    static constexpr int EXIT_WRITE_FAILED = 3;

    static inline const QString DEFAULT_REPORT_NAME = QStringLiteral("成績レポート.pdf");

    struct Job {
        QStringList inputs;  // results files, or folders whose .csv files are read
        QString output;      // the PDF; empty: DEFAULT_REPORT_NAME beside the first input
        QString csv;         // the flat table; empty: none
        Triage::Thresholds thresholds;  // who is marked as needing help
    };

    struct Outcome {
        int exit_code = EXIT_OK;
        QString output;      // the PDF written, when one was
        QStringList errors;  // why nothing (or not everything) was written
        QStringList notes;   // rows skipped, files in a folder that are no results files
    };

    // DEFAULT_REPORT_NAME in the first input's folder (the folder itself when it is one).
    static QString default_output(const QStringList& inputs);

    static Outcome make(const Job& job, const QDateTime& made_at);
};
