// Faults around the results file and the exam record beside it: files left without a line end, a
// disk that fills up part-way, two stations exporting to one file at the same moment, locks left
// behind by a crash, and a record file that cannot take its line.
#include "exam_files/exam_results_file.h"

#include "exam_files/csv_writer.h"
#include "exam_files/exam_config_file.h"
#include "rfc4180_reader.h"
#include "support/closed_folder.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

ExamResultsFile::Header fault_header() { return {"前期", QDate(2025, 4, 2), "40", 5.0, 5.0}; }

std::vector<ExamResultRecord> fault_results(const QString& student_id, int count) {
    std::vector<ExamResultRecord> results;
    for (int i = 1; i <= count; ++i) {
        ExamResultRecord record;
        record.timestamp = "2025-04-02 10:00:00";
        record.student_id = student_id;
        record.item = i;
        record.target_depth = 10.0;
        record.target_angle = 90.0;
        record.measured_depth = 12.3;
        record.measured_angle = 88.0;
        record.depth_error = 2.3;
        record.angle_error = -2.0;
        record.depth_pass = "合";
        record.angle_pass = "合";
        results.push_back(record);
    }
    return results;
}

const std::vector<ExamResultRecord> FAULT_ROWS = fault_results("S001", 2);

// A result row of an earlier export, as a spreadsheet or a cut may leave it: without line end.
const QByteArray EARLIER =
    QStringLiteral("2025-04-01 09:00:00,S000,1,10.0,90.0,10.0,90.0,0.0,0.0,合,合").toUtf8();

// The export of FAULT_ROWS with its record.
ExamRecord fault_record() {
    const ExamResultsFile::Header header = fault_header();
    ExamRecord record;
    record.exam_name = header.exam_name;
    record.needle_length = header.needle_length;
    record.tolerance_depth = header.tolerance_depth;
    record.tolerance_angle = header.tolerance_angle;
    record.started_at = QDateTime(header.export_date, QTime(9, 50, 0));
    record.exported_at = QDateTime(header.export_date, QTime(10, 5, 0));
    record.item_order = {1, 2};
    record.estimator = "standard";
    record.student_id = "S001";
    record.items = FAULT_ROWS;
    return record;
}

// A function, not a constant: the marks it compares are constants of another file, which static
// initialisation may not have reached.
QByteArray record_line() { return fault_record().json_line("S001.csv"); }

QByteArray new_file_bytes() {
    return UTF8_BOM + ExamResultsFile::header_block(fault_header()) +
           ExamResultsFile::result_rows(FAULT_ROWS);
}

struct ResultsFileCase {
    const char* name;
    std::optional<QByteArray> before;  // no value: the file does not exist
    std::optional<rlim_t> room;        // bytes the export may add before the disk is full
    QByteArray after_success;
};

// Runs one export, under a file size limit when `room` has a value. Nothing may be printed
// while the limit is in force.
std::optional<QString> export_with_room(const QString& path, std::optional<rlim_t> room) {
    if (!room) {
        return ExamResultsFile::append(path, fault_header(), FAULT_ROWS);
    }
    const rlim_t size = static_cast<rlim_t>(QFile(path).size());
    const FileSizeLimit limit(size + *room);
    return ExamResultsFile::append(path, fault_header(), FAULT_ROWS);
}

TEST(ResultsFileFaults, EachExportLandsWholeOrLeavesTheFileAsItWas) {
    const QByteArray rows = ExamResultsFile::result_rows(FAULT_ROWS);
    const std::vector<ResultsFileCase> cases = {
        {"new file", std::nullopt, std::nullopt, new_file_bytes()},
        {"empty file", QByteArray(), std::nullopt, UTF8_BOM + rows},
        {"only the byte-order mark", UTF8_BOM, std::nullopt, UTF8_BOM + rows},
        {"last row without line end", EARLIER, std::nullopt, EARLIER + "\r\n" + rows},
        {"last row cut after CR", EARLIER + "\r", std::nullopt, EARLIER + "\r\n" + rows},
        {"last row ended", EARLIER + "\r\n", std::nullopt, EARLIER + "\r\n" + rows},
        {"new file, disk full in the header", std::nullopt, 40, new_file_bytes()},
        {"new file, disk full at once", std::nullopt, 0, new_file_bytes()},
        {"empty file, disk full after the mark", QByteArray(), 3, UTF8_BOM + rows},
        {"ended file, disk full mid-row", EARLIER + "\r\n", 30, EARLIER + "\r\n" + rows},
        {"unended file, disk full in the line end", EARLIER, 1, EARLIER + "\r\n" + rows},
    };
    for (const ResultsFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath("S001.csv");
        if (c.before) {
            ASSERT_TRUE(write_bytes(path, *c.before));
        }

        const std::optional<QString> error = export_with_room(path, c.room);
        if (c.room) {
            EXPECT_EQ(error, std::optional<QString>("File too large"));
            EXPECT_EQ(QFile::exists(path), c.before.has_value());
            EXPECT_EQ(read_bytes(path), c.before.value_or(QByteArray()));
            // The retry the screen invites gives what a first success would have.
            EXPECT_EQ(export_with_room(path, std::nullopt), std::nullopt);
        } else {
            EXPECT_EQ(error, std::nullopt);
        }
        EXPECT_EQ(read_bytes(path), c.after_success);
        EXPECT_FALSE(QFile::exists(ExamResultsFile::lock_path(path)));
    }
}

// Binds a Unix socket at `path`; the socket stays there after the descriptor is closed.
bool make_socket(const QString& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (fd < 0 || name.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return false;
    std::copy(name.begin(), name.end(), address.sun_path);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

struct FileKindCase {
    const char* name;
    const char* kind;  // what the message calls the thing
    std::function<bool(const QString& path)> make;
};

// A FIFO would block the open while the lock is held, a device would swallow the rows: each is
// refused before anything is opened or locked, and a link is followed to what it leads to.
TEST(ResultsFileFaults, WhatIsNoRegularFileIsRefusedBeforeAnyOpenNamingWhatStandsThere) {
    const auto fifo = [](const QString& path) {
        return mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    };
    const std::vector<FileKindCase> cases = {
        {"FIFO", "名前付きパイプ", fifo},
        {"link to a device", "デバイス",
         [](const QString& path) { return QFile::link("/dev/null", path); }},
        {"folder", "フォルダ", [](const QString& path) { return QDir().mkdir(path); }},
        {"socket", "ソケット", make_socket},
        {"link chain to a FIFO", "名前付きパイプ",
         [&](const QString& path) {
             const QString end = QFileInfo(path).dir().filePath("end.csv");
             const QString middle = QFileInfo(path).dir().filePath("middle.csv");
             return fifo(end) && QFile::link(end, middle) && QFile::link("middle.csv", path);
         }},
    };
    for (const FileKindCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath("S001.csv");
        ASSERT_TRUE(c.make(path));
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::System);

        EXPECT_EQ(ExamResultsFile::append(path, fault_header(), FAULT_ROWS, 0),
                  QStringLiteral("通常のファイルではありません（%1）: %2").arg(c.kind, path));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System), before)
            << "no lock file, nothing created";
    }
    EXPECT_EQ(ExamResultsFile::append("/dev/null", fault_header(), FAULT_ROWS, 0),
              QStringLiteral("通常のファイルではありません（デバイス）: /dev/null"));
}

struct ForeignFileCase {
    const char* name;
    QByteArray bytes;
    std::optional<QString> reason;  // no value: the rows are appended
};

// Rows appended to a file that is not a results file are lost to the report and may break the
// file: only an empty file or one whose last rows are result or header rows is continued.
TEST(ResultsFileFaults, OnlyAnEmptyFileOrAResultsFileIsContinued) {
    const QByteArray utf16_mark("\xFF\xFE", 2);
    const QString text = QString::fromUtf8(ExamResultsFile::header_block(fault_header()));
    const QByteArray utf16_le(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    ExamConfigFile::Draft draft;
    draft.exam_name = "前期";
    draft.items = {{10, 90}};
    QByteArray padded;  // as a spreadsheet saves the header block: every row eleven fields
    for (const QByteArray& row : ExamResultsFile::header_block(fault_header()).split('\n')) {
        if (!row.isEmpty()) padded += row.chopped(1) + QByteArray(10 - row.count(','), ',') + "\n";
    }
    QByteArray long_file = UTF8_BOM + ExamResultsFile::header_block(fault_header());
    while (long_file.size() < 200 * 1024) long_file += ExamResultsFile::result_rows(FAULT_ROWS);
    const QString not_results = QStringLiteral("最後の行が結果の行ではありません");
    const QString not_utf8 = QStringLiteral("UTF-8 のテキストではありません");

    const std::vector<ForeignFileCase> cases = {
        {"UTF-16 with its mark", utf16_mark + utf16_le, QStringLiteral("UTF-16 のテキスト")},
        {"UTF-16 without its mark", utf16_le, not_utf8},
        {"random bytes", QByteArray("\x93\xa7\x00\xff\x10\xc3\x28\x8f", 8), not_utf8},
        {"zip archive", QByteArray("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10), not_utf8},
        {"exam configuration", ExamConfigFile::serialize(draft),
         QStringLiteral("試験設定ファイル")},
        {"configuration without mark lines", "試験名,前期\r\n鍼体長,40\r\n1,10,90\r\n",
         not_results},
        {"a note", "メモ\r\n", not_results},
        {"a result row under a note", new_file_bytes() + "メモ", not_results},
        {"header block only", UTF8_BOM + ExamResultsFile::header_block(fault_header()),
         std::nullopt},
        {"rows without mark or header", ExamResultsFile::result_rows(FAULT_ROWS), std::nullopt},
        {"padded by a spreadsheet", padded, std::nullopt},
        {"larger than the part looked at", long_file, std::nullopt},
    };
    for (const ForeignFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath("S001.csv");
        ASSERT_TRUE(write_bytes(path, c.bytes));

        const std::optional<QString> error =
            ExamResultsFile::append(path, fault_header(), FAULT_ROWS, 0);
        if (c.reason) {
            EXPECT_EQ(error,
                      QStringLiteral("結果ファイルではありません（%1）: %2").arg(*c.reason, path));
            EXPECT_EQ(read_bytes(path), c.bytes);
        } else {
            EXPECT_EQ(error, std::nullopt);
            EXPECT_EQ(read_bytes(path), c.bytes + ExamResultsFile::result_rows(FAULT_ROWS));
        }
        EXPECT_FALSE(QFile::exists(ExamResultsFile::lock_path(path)));
    }
}

TEST(ResultsFileFaults, TheConfigurationInUseIsNeverATargetByAnyName) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Empty, so that only its identity can refuse it.
    const QString config = dir.filePath("exam.csv");
    ASSERT_TRUE(write_bytes(config, ""));
    ASSERT_TRUE(QFile::link(config, dir.filePath("link.csv")));
    ASSERT_EQ(link(QFile::encodeName(config).constData(),
                   QFile::encodeName(dir.filePath("hard.csv")).constData()),
              0);
    for (const QString& name :
         {config, dir.path() + "/./exam.csv", dir.filePath("link.csv"), dir.filePath("hard.csv")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(ExamResultsFile::append(name, fault_header(), FAULT_ROWS, 0, config),
                  "使用中の試験設定ファイルには書き出せません: " + name);
    }
    EXPECT_EQ(read_bytes(config), "");
    EXPECT_EQ(
        ExamResultsFile::append(dir.filePath("S001.csv"), fault_header(), FAULT_ROWS, 0, config),
        std::nullopt);
}

// Through a chain of links the export continues the file they lead to, and a disk that fills up
// puts back exactly that file: cut to its length, or removed when the export created it. The
// links stay links.
TEST(ResultsFileFaults, ThroughLinksTheTargetIsContinuedAndPutBackAndTheLinksStay) {
    for (const bool target_existed : {false, true}) {
        SCOPED_TRACE(target_existed ? "target existed" : "target created");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkdir("shared"));
        const QString target = dir.filePath("shared/S001.csv");
        const QString middle = dir.filePath("middle.csv");
        const QString path = dir.filePath("S001.csv");
        ASSERT_TRUE(QFile::link("shared/S001.csv", middle));
        ASSERT_TRUE(QFile::link(middle, path));
        const QByteArray before = EARLIER + "\r\n";
        if (target_existed) {
            ASSERT_TRUE(write_bytes(target, before));
        }

        const auto links_stay = [&] {
            EXPECT_TRUE(QFileInfo(path).isSymLink());
            EXPECT_TRUE(QFileInfo(middle).isSymLink());
        };
        EXPECT_EQ(export_with_room(path, 30), std::optional<QString>("File too large"));
        links_stay();
        EXPECT_EQ(QFileInfo::exists(target), target_existed);
        EXPECT_EQ(read_bytes(target), target_existed ? before : QByteArray());

        EXPECT_EQ(export_with_room(path, std::nullopt), std::nullopt);
        links_stay();
        EXPECT_EQ(read_bytes(target), target_existed
                                          ? before + ExamResultsFile::result_rows(FAULT_ROWS)
                                          : new_file_bytes());
        EXPECT_EQ(QDir(dir.filePath("shared")).entryList(QDir::Files), QStringList{"S001.csv"});
    }
}

struct RecordContinuedCase {
    const char* name;
    std::optional<QByteArray> before;  // no value: the record file does not exist
    QByteArray after;
};

// A record file is continued when it is empty or its last lines are records, of any version.
TEST(ResultsFileFaults, TheRecordFileIsContinuedWhenEmptyOrEndingInRecords) {
    ExamRecord long_record = fault_record();
    while (long_record.items.size() < 600) long_record.items.push_back(FAULT_ROWS.front());
    const QByteArray long_line = long_record.json_line("S001.csv");
    ASSERT_GT(long_line.size(), 128 * 1024) << "longer than the part of the file looked at first";
    const QByteArray later = R"({"record":"orvelin-exam","version":2,"motion":{}})";
    const QByteArray ended = record_line();
    const QByteArray unended = ended.chopped(1);

    const std::vector<RecordContinuedCase> cases = {
        {"no record file yet", std::nullopt, ended},
        {"empty", QByteArray(), ended},
        {"a record", ended, ended + ended},
        {"a record without line end", unended, unended + "\n" + ended},
        {"a record ended by CR LF", unended + "\r\n", unended + "\r\n" + ended},
        {"a later version, then a blank line", later + "\n\n", later + "\n\n" + ended},
        {"a record longer than the part looked at first", ended + long_line,
         ended + long_line + ended},
        {"a broken line above the last three", "{broken\n" + ended + ended + ended,
         "{broken\n" + ended + ended + ended + ended},
    };
    for (const RecordContinuedCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath("S001.csv");
        const QString record_path = dir.filePath("S001.exam.jsonl");
        ASSERT_TRUE(write_bytes(path, EARLIER + "\r\n"));
        if (c.before) {
            ASSERT_TRUE(write_bytes(record_path, *c.before));
        }

        EXPECT_EQ(ExamResultsFile::append(path, fault_record(), 0), std::nullopt);
        EXPECT_EQ(read_bytes(path), EARLIER + "\r\n" + ExamResultsFile::result_rows(FAULT_ROWS));
        EXPECT_EQ(read_bytes(record_path), c.after);
    }
}

struct RecordFaultCase {
    const char* name;
    std::function<bool(const QString& record_path)> make;
    QString message;  // the record file's path follows
    bool disk_full_in_the_record = false;
};

// The two files never disagree: whatever keeps the record file from taking its line, refused up
// front or failing after the rows were written, leaves both files as they were (a file the export
// created is removed), and the message names the record file.
TEST(ResultsFileFaults, ARecordFileThatCannotTakeTheRecordPutsBothFilesBack) {
    const auto bytes = [](const QByteArray& content) {
        return [content](const QString& record_path) { return write_bytes(record_path, content); };
    };
    const QString not_kind = QStringLiteral("通常のファイルではありません（%1）: ");
    const QString not_records =
        QStringLiteral("試験記録ファイルではありません（最後の行が試験記録ではありません）: ");
    const std::vector<RecordFaultCase> cases = {
        {"a folder", [](const QString& p) { return QDir().mkdir(p); }, not_kind.arg("フォルダ")},
        {"a FIFO",
         [](const QString& p) { return mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
         not_kind.arg("名前付きパイプ")},
        {"a link to a device", [](const QString& p) { return QFile::link("/dev/null", p); },
         not_kind.arg("デバイス")},
        {"a note", bytes("メモ\n"), not_records},
        {"results rows", bytes(ExamResultsFile::result_rows(FAULT_ROWS)), not_records},
        {"JSON of another kind", bytes("{\"record\":\"other\"}\n"), not_records},
        {"a torn record under a whole one", bytes(record_line() + record_line().left(40)),
         not_records},
        {"blank lines only", bytes("\n\r\n"), not_records},
        {"disk full in the record", bytes(record_line()), "File too large: ", true},
        {"disk full in a new record file", [](const QString&) { return true; },
         "File too large: ", true},
    };
    const QByteArray rows = ExamResultsFile::result_rows(FAULT_ROWS);
    for (const bool results_existed : {true, false}) {
        for (const RecordFaultCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (results_existed ? "" : ", new results file"));
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const QString path = dir.filePath("S001.csv");
            const QString record_path = dir.filePath("S001.exam.jsonl");
            const QByteArray before = EARLIER + "\r\n";
            if (results_existed) {
                ASSERT_TRUE(write_bytes(path, before));
            }
            ASSERT_TRUE(c.make(record_path));
            const bool record_existed = QFileInfo::exists(record_path);
            const QByteArray record_before =
                QFileInfo(record_path).isFile() ? read_bytes(record_path) : QByteArray();
            const QStringList entries =
                QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden);

            std::optional<QString> error;
            const QByteArray results_after = results_existed ? before + rows : new_file_bytes();
            if (c.disk_full_in_the_record) {
                // Room for the rows, not for the record after them.
                const auto room = static_cast<rlim_t>(results_after.size());
                ASSERT_GT(static_cast<rlim_t>(record_before.size() + record_line().size()), room);
                const FileSizeLimit limit(room);
                error = ExamResultsFile::append(path, fault_record(), 0);
            } else {
                error = ExamResultsFile::append(path, fault_record(), 0);
            }
            EXPECT_EQ(error, c.message + record_path);
            EXPECT_EQ(QFileInfo::exists(path), results_existed);
            EXPECT_EQ(read_bytes(path), results_existed ? before : QByteArray());
            EXPECT_EQ(QFileInfo::exists(record_path), record_existed);
            if (QFileInfo(record_path).isFile()) {
                EXPECT_EQ(read_bytes(record_path), record_before);
            }
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden),
                      entries);

            if (c.disk_full_in_the_record) {
                EXPECT_EQ(ExamResultsFile::append(path, fault_record(), 0), std::nullopt);
                EXPECT_EQ(read_bytes(path), results_after);
                EXPECT_EQ(read_bytes(record_path), record_before + record_line());
            }
        }
    }
}

// The record belongs to the file the rows went to: through links to the results file it sits
// beside the file they end at, and a record file that is itself a link is continued where it
// leads. Every link stays a link.
TEST(ResultsFileFaults, ThroughLinksTheRecordSitsBesideTheFileTheRowsWentTo) {
    for (const bool record_linked : {false, true}) {
        SCOPED_TRACE(record_linked ? "record file is a link" : "record file beside the target");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkdir("shared"));
        ASSERT_TRUE(QDir(dir.path()).mkdir("records"));
        const QString path = dir.filePath("mine.csv");
        ASSERT_TRUE(QFile::link("shared/S001.csv", path));
        const QString record_beside = dir.filePath("shared/S001.exam.jsonl");
        const QString record_file =
            record_linked ? dir.filePath("records/S001.exam.jsonl") : record_beside;
        if (record_linked) {
            ASSERT_TRUE(QFile::link("../records/S001.exam.jsonl", record_beside));
        }

        {
            const FileSizeLimit full(static_cast<rlim_t>(new_file_bytes().size()));
            EXPECT_EQ(ExamResultsFile::append(path, fault_record(), 0),
                      "File too large: " + record_beside);
        }
        EXPECT_FALSE(QFileInfo::exists(record_file));
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("shared/S001.csv")));

        EXPECT_EQ(ExamResultsFile::append(path, fault_record(), 0), std::nullopt);
        EXPECT_EQ(read_bytes(dir.filePath("shared/S001.csv")), new_file_bytes());
        EXPECT_EQ(read_bytes(record_file), record_line()) << "names the file the rows went to";
        EXPECT_TRUE(QFileInfo(path).isSymLink());
        EXPECT_EQ(QFileInfo(record_beside).isSymLink(), record_linked);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"mine.csv"});
    }
}

TEST(ResultsFileFaults, ALockHeldByALiveExportRefusesAndOneLeftByACrashIsTakenOver) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("S001.csv");
    const QString lock_path = ExamResultsFile::lock_path(path);

    {
        QLockFile other(lock_path);
        ASSERT_TRUE(other.tryLock(0));
        EXPECT_EQ(ExamResultsFile::append(path, fault_header(), FAULT_ROWS, 0),
                  std::optional<QString>("別の書き出しがこのファイルを使用中です: " + lock_path));
        EXPECT_FALSE(QFile::exists(path));
    }

    // A program that crashed while it held the lock leaves the lock file behind.
    const pid_t crashed = fork();
    ASSERT_GE(crashed, 0);
    if (crashed == 0) {
        QLockFile held(lock_path);
        _exit(held.tryLock(0) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(crashed, &status, 0), crashed);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFile::exists(lock_path));

    EXPECT_EQ(ExamResultsFile::append(path, fault_header(), FAULT_ROWS, 0), std::nullopt);
    EXPECT_EQ(read_bytes(path), new_file_bytes());
    EXPECT_FALSE(QFile::exists(lock_path));
}

TEST(ResultsFileFaults, TwoProcessesExportingToOneNewFileWriteOneHeaderBlock) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<ExamResultRecord> first = fault_results("S001", 3);
    const std::vector<ExamResultRecord> second = fault_results("S002", 3);
    const QByteArray head = UTF8_BOM + ExamResultsFile::header_block(fault_header());
    const QByteArray rows_first = ExamResultsFile::result_rows(first);
    const QByteArray rows_second = ExamResultsFile::result_rows(second);

    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const QString path = dir.filePath(QStringLiteral("shared%1.csv").arg(round));
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        pid_t children[2];
        for (int c = 0; c < 2; ++c) {
            children[c] = fork();
            ASSERT_GE(children[c], 0);
            if (children[c] == 0) {
                close(gate[1]);
                char ignored;
                // Both children wait here until the gate closes, then export at once.
                const bool released = read(gate[0], &ignored, 1) == 0;
                const auto error =
                    ExamResultsFile::append(path, fault_header(), c == 0 ? first : second);
                _exit(released && !error ? 0 : 1);
            }
        }
        close(gate[0]);
        close(gate[1]);
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const QByteArray bytes = read_bytes(path);
        EXPECT_TRUE(bytes == head + rows_first + rows_second ||
                    bytes == head + rows_second + rows_first)
            << bytes.toStdString();
    }
}

// Appends where the file may be written but nothing created beside it, so that
// no lock file can be made there.
std::string append_in_closed_folder(const QString& path) {
    return write_in_closed_folder(
        path, [&] { return ExamResultsFile::append(path, fault_header(), FAULT_ROWS, 0); });
}

TEST(ResultsFileFaults, AFolderThatTakesNoLockFileStillTakesRowsInItsFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("closed"));
    const QString path = dir.filePath("closed/S001.csv");
    ASSERT_TRUE(write_bytes(path, EARLIER + "\r\n"));

    EXPECT_EQ(append_in_closed_folder(path), "");
    EXPECT_EQ(read_bytes(path), EARLIER + "\r\n" + ExamResultsFile::result_rows(FAULT_ROWS));
    EXPECT_EQ(QDir(dir.filePath("closed")).entryList(QDir::Files), QStringList{"S001.csv"});

    // A new file there fails with the system's reason.
    EXPECT_EQ(append_in_closed_folder(dir.filePath("closed/S002.csv")), "Permission denied");

    // So does a record file that is not there yet, and the rows stay out too; one that is there
    // takes the record.
    const QString record_path = dir.filePath("closed/S001.exam.jsonl");
    const QByteArray before = read_bytes(path);
    const auto with_record = [&] {
        return write_in_closed_folder(
            path, [&] { return ExamResultsFile::append(path, fault_record(), 0); });
    };
    EXPECT_EQ(with_record(), "Permission denied: " + record_path.toStdString());
    EXPECT_EQ(read_bytes(path), before);
    ASSERT_TRUE(write_bytes(record_path, ""));
    ASSERT_EQ(chmod(QFile::encodeName(record_path).constData(), 0666), 0);
    EXPECT_EQ(with_record(), "");
    EXPECT_EQ(read_bytes(path), before + ExamResultsFile::result_rows(FAULT_ROWS));
    EXPECT_EQ(read_bytes(record_path), record_line());
}

void append_rows(std::vector<QStringList>& rows, const QByteArray& csv) {
    const auto parsed = Rfc4180Reader::parse(QString::fromUtf8(csv));
    ASSERT_TRUE(parsed.has_value());
    rows.insert(rows.end(), parsed->begin(), parsed->end());
}

// Any sequence of exports, some cut short by a full disk, leaves a file that a strict CSV reader
// reads as what was there before plus the whole rows of the exports that succeeded.
TEST(ResultsFileFaults, InterruptedExportsLeaveOnlyWholeRows) {
    std::mt19937 random(16);
    const std::vector<QString> student_ids = {"S001", "S,2", "S\"3\"", "四"};
    for (int trial = 0; trial < 24; ++trial) {
        SCOPED_TRACE(trial);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath("results.csv");

        std::vector<QStringList> expected;
        bool header_written = false;
        switch (trial % 3) {
            case 0:  // no file yet
                break;
            case 1:  // an empty file: continued without a header
                ASSERT_TRUE(write_bytes(path, ""));
                header_written = true;
                break;
            default:  // a row without a line end
                ASSERT_TRUE(write_bytes(path, EARLIER));
                append_rows(expected, EARLIER + "\r\n");
                header_written = true;
                break;
        }

        for (int step = 0; step < 12; ++step) {
            const auto results = fault_results(student_ids[random() % student_ids.size()],
                                               1 + static_cast<int>(random() % 3));
            const bool fails = random() % 3 == 0;
            std::optional<QString> error;
            if (fails) {
                const qint64 size = QFile(path).size();
                const FileSizeLimit limit(static_cast<rlim_t>(size) + random() % 700);
                error = ExamResultsFile::append(path, fault_header(), results);
            } else {
                error = ExamResultsFile::append(path, fault_header(), results);
            }
            if (error) {
                continue;
            }
            if (!header_written) {
                append_rows(expected, ExamResultsFile::header_block(fault_header()));
                header_written = true;
            }
            append_rows(expected, ExamResultsFile::result_rows(results));
        }

        QByteArray bytes = read_bytes(path);
        if (bytes.startsWith(UTF8_BOM)) {
            bytes.remove(0, UTF8_BOM.size());
        }
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(bytes);
        ASSERT_FALSE(decoder.hasError());
        const auto rows = Rfc4180Reader::parse(text);
        ASSERT_TRUE(rows.has_value()) << bytes.toStdString();
        EXPECT_EQ(*rows, expected);
    }
}

}  // namespace
