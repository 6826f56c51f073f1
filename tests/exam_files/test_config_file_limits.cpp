// Exam configuration files that a hand edit, a wrong choice in the file dialog or a hostile file
// can bring: what the load reports, and what a save leaves on disk where the folder is closed.
#include "exam_files/exam_config_file.h"

#include "support/closed_folder.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>
#include <string>
#include <vector>

namespace {

const QString NOT_A_NUMBER_LINE = QStringLiteral("1,10,") + QString(20000, u'x');
const QString ELLIPSIS = QStringLiteral("…");

struct LoadLimitCase {
    const char* name;
    QByteArray bytes;              // written to the file unless `path` names another thing
    const char* path;              // a path to load instead of the written file, or nothing
    std::optional<QString> error;  // no value: the load succeeds
};

TEST(ConfigFileLimits, LoadRefusesWhatNoExamFileCanBeAndQuotesShortly) {
    const QByteArray comment_line = "# " + QByteArray(98, 'c') + "\n";
    QByteArray largest = "鍼体長,50\n";
    while (largest.size() + comment_line.size() <= ExamConfigFile::MAX_FILE_BYTES) {
        largest += comment_line;
    }
    largest += QByteArray(ExamConfigFile::MAX_FILE_BYTES - largest.size(), '\n');
    const QString range = QStringLiteral("鍼体長が範囲外です（1〜1000 mm）: ");

    const std::vector<LoadLimitCase> cases = {
        {"largest accepted file", largest, nullptr, std::nullopt},
        {"one byte more", largest + "\n", nullptr,
         QStringLiteral("ファイルが大きすぎます（上限 64 KB）")},
        {"a device", "", "/dev/zero", QStringLiteral("通常のファイルではありません（デバイス）")},
        {"the null device", "", "/dev/null",
         QStringLiteral("通常のファイルではありません（デバイス）")},
        {"long unreadable item line", ("# 試験項目\n" + NOT_A_NUMBER_LINE).toUtf8(), nullptr,
         QStringLiteral("2 行目の試験項目を数値として読めません: ") + NOT_A_NUMBER_LINE.left(40) +
             ELLIPSIS},
        {"long unreadable setting", "深さ許容誤差," + QByteArray(100000 - 20, 'y'), nullptr,
         QStringLiteral("ファイルが大きすぎます（上限 64 KB）")},
        {"unreadable setting", "深さ許容誤差," + QByteArray(41, 'y'), nullptr,
         QStringLiteral("設定値が数値ではありません: 深さ許容誤差 = ") + QString(40, u'y') +
             ELLIPSIS},
        {"short quotes stay whole", "鍼体長,4O\n", nullptr,
         QStringLiteral("設定値が数値ではありません: 鍼体長 = 4O")},
        {"needle length 3e9", "鍼体長,3e9\n", nullptr, range + "3e9"},
        {"needle length 1e308", "鍼体長,1e308\n", nullptr, range + "1e308"},
        {"needle length 0", "鍼体長,0\n", nullptr, range + "0"},
        {"negative needle length", "鍼体長,-40\n", nullptr, range + "-40"},
        {"needle length below 1 mm", "鍼体長,0.5\n", nullptr, range + "0.5"},
        {"English key wins", "鍼体長,40\nneedle_length,1001\n", nullptr, range + "1001"},
        {"needle length 1 mm", "鍼体長,1\n深さ許容誤差,1\n", nullptr, std::nullopt},
        // The default depth tolerance would pass every depth on so short a needle.
        {"needle shorter than the default tolerance", "鍼体長,1\n", nullptr,
         QStringLiteral("深さ許容誤差が範囲外です（0〜1 mm）: 5（既定値）")},
        {"needle length 1000 mm", "needle_length,1000.0\n", nullptr, std::nullopt},
        {"no needle length", "試験名,A\n", nullptr, std::nullopt},
        // Tolerances run from 0 to the needle length (depth) or a half turn (angle).
        {"negative depth tolerance", "深さ許容誤差,-5\n", nullptr,
         QStringLiteral("深さ許容誤差が範囲外です（0〜40 mm）: -5")},
        {"depth tolerance 1e300", "tolerance_depth,1e300\n", nullptr,
         QStringLiteral("深さ許容誤差が範囲外です（0〜40 mm）: 1e300")},
        {"depth tolerance past a 30 mm needle", "鍼体長,30\n深さ許容誤差,30.5\n", nullptr,
         QStringLiteral("深さ許容誤差が範囲外です（0〜30 mm）: 30.5")},
        {"negative angle tolerance", "角度許容誤差,-0.1\n", nullptr,
         QStringLiteral("角度許容誤差が範囲外です（0〜180°）: -0.1")},
        {"angle tolerance 1e300", "角度許容誤差,1e300\n", nullptr,
         QStringLiteral("角度許容誤差が範囲外です（0〜180°）: 1e300")},
        {"tolerances at their bounds", "鍼体長,30\n深さ許容誤差,30\n角度許容誤差,180\n", nullptr,
         std::nullopt},
        {"tolerances of 0", "深さ許容誤差,0\ntolerance_angle,-0.0\n", nullptr, std::nullopt},
    };
    for (const LoadLimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QString path = dir.filePath("exam.csv");
        ASSERT_TRUE(write_bytes(path, c.bytes));
        if (c.path) {
            path = c.path;
        }
        const ExamConfigFile::LoadResult loaded = ExamConfigFile::load(path);
        EXPECT_EQ(loaded.config.has_value(), !c.error.has_value());
        EXPECT_EQ(loaded.error, c.error.value_or(QString()));
        if (!c.path) {
            EXPECT_EQ(read_bytes(path), c.bytes);
        }
    }
}

TEST(ConfigFileLimits, AFifoIsRefusedWithoutWaitingForAWriter) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("exam.csv");
    ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const ExamConfigFile::LoadResult loaded = ExamConfigFile::load(path);
    EXPECT_FALSE(loaded.config.has_value());
    EXPECT_EQ(loaded.error, "通常のファイルではありません（名前付きパイプ）");
}

ExamConfigFile::Draft closed_folder_draft() {
    ExamConfigFile::Draft draft;
    draft.exam_name = "後期";
    draft.items = {{20, 60}, {30, 45}};
    return draft;
}

// Saves where the file may be written but nothing created beside it; the save
// runs under `file_size_limit` when one is given.
std::string save_in_closed_folder(const QString& path, std::optional<rlim_t> file_size_limit) {
    return write_in_closed_folder(path, [&]() -> std::optional<QString> {
        if (!file_size_limit) return ExamConfigFile::save(path, closed_folder_draft());
        const FileSizeLimit limit(*file_size_limit);
        return ExamConfigFile::save(path, closed_folder_draft());
    });
}

TEST(ConfigFileLimits, SaveRewritesInPlaceWhereTheFolderTakesNoNewFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("closed"));
    const QString path = dir.filePath("closed/exam_config.csv");
    const QByteArray previous = "試験名,旧\r\n";
    ASSERT_TRUE(write_bytes(path, previous));

    // A disk that fills up part-way: the previous content is written back.
    EXPECT_EQ(save_in_closed_folder(path, 100), "File too large");
    EXPECT_EQ(read_bytes(path), previous);

    EXPECT_EQ(save_in_closed_folder(path, std::nullopt), "");
    EXPECT_EQ(read_bytes(path), ExamConfigFile::serialize(closed_folder_draft()));
    EXPECT_EQ(QDir(dir.filePath("closed")).entryList(QDir::Files), QStringList{"exam_config.csv"});

    // A new file in the closed folder still fails, with the system's reason.
    EXPECT_EQ(save_in_closed_folder(dir.filePath("closed/new.csv"), std::nullopt),
              "Permission denied");
    EXPECT_FALSE(QFile::exists(dir.filePath("closed/new.csv")));
}

}  // namespace
