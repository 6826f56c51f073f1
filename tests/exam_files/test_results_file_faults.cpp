// Faults around the results file: files left without a line end, a disk that fills up part-way,
// two stations exporting to one file at the same moment, and locks left behind by a crash.
#include "exam_files/exam_results_file.h"

#include "exam_files/csv_writer.h"
#include "support/file_size_limit.h"
#include "support/qt_printers.h"
#include "rfc4180_reader.h"
#include "support/closed_folder.h"
#include "support/file_bytes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <optional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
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
        {"last row without line end", "a,b", std::nullopt, "a,b\r\n" + rows},
        {"last row cut after CR", "a,b\r", std::nullopt, "a,b\r\n" + rows},
        {"last row ended", "a,b\r\n", std::nullopt, "a,b\r\n" + rows},
        {"new file, disk full in the header", std::nullopt, 40, new_file_bytes()},
        {"new file, disk full at once", std::nullopt, 0, new_file_bytes()},
        {"empty file, disk full after the mark", QByteArray(), 3, UTF8_BOM + rows},
        {"ended file, disk full mid-row", "a,b\r\n", 30, "a,b\r\n" + rows},
        {"unended file, disk full in the line end", "a,b", 1, "a,b\r\n" + rows},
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
    ASSERT_TRUE(write_bytes(path, "a,b\r\n"));

    EXPECT_EQ(append_in_closed_folder(path), "");
    EXPECT_EQ(read_bytes(path), "a,b\r\n" + ExamResultsFile::result_rows(FAULT_ROWS));
    EXPECT_EQ(QDir(dir.filePath("closed")).entryList(QDir::Files), QStringList{"S001.csv"});

    // A new file there fails with the system's reason.
    EXPECT_EQ(append_in_closed_folder(dir.filePath("closed/S002.csv")), "Permission denied");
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
                ASSERT_TRUE(write_bytes(path, "x,y"));
                expected.push_back({"x", "y"});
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
