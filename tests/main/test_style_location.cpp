// Where the main window finds "style.qss": beside the program first, then in the user's
// configuration folder, where a user of the installed program (who may not write beside it) can
// put one; without a usable file the built-in dark theme applies.
#include <memory>
#include <optional>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "camera_utils/scripted_camera_factory.h"
#include "main/main_window.h"

namespace {

const QByteArray PROGRAM_SHEET = "QWidget { background-color: #101010; }\n";
const QByteArray USER_SHEET = "/* 淡色 */\nQWidget { background-color: #ffffff; }\n";
const QByteArray NOT_UTF8 = "QWidget { color: #\xff\xfe; }";

struct StyleLocationCase {
    const char* name;
    std::optional<QByteArray> beside_program;
    std::optional<QByteArray> in_config;
    std::optional<QByteArray> expected;  // nothing: the built-in sheet
    friend void PrintTo(const StyleLocationCase& c, std::ostream* os) { *os << c.name; }
};

class StyleLocationTest : public ::testing::TestWithParam<StyleLocationCase> {};

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

TEST_P(StyleLocationTest, ProgramFolderFirstThenTheUsersConfigFolder) {
    const StyleLocationCase& c = GetParam();
    QTemporaryDir program_dir;
    QTemporaryDir config_dir;
    ASSERT_TRUE(program_dir.isValid() && config_dir.isValid());
    if (c.beside_program) {
        ASSERT_TRUE(
            write_file(program_dir.filePath(MainWindow::STYLE_FILE_NAME), *c.beside_program));
    }
    if (c.in_config) {
        ASSERT_TRUE(write_file(config_dir.filePath(MainWindow::STYLE_FILE_NAME), *c.in_config));
    }

    ScriptedCameraFactory cameras;
    MainWindow window(cameras.factory(), ModeRegistry{}, program_dir.path(), config_dir.path());
    EXPECT_EQ(window.styleSheet(),
              c.expected ? QString::fromUtf8(*c.expected) : MainWindow::BUILT_IN_STYLE_SHEET);
}

INSTANTIATE_TEST_SUITE_P(
    MainWindow, StyleLocationTest,
    ::testing::Values(
        StyleLocationCase{"Neither", std::nullopt, std::nullopt, std::nullopt},
        StyleLocationCase{"ConfigOnly", std::nullopt, USER_SHEET, USER_SHEET},
        StyleLocationCase{"BothProgramWins", PROGRAM_SHEET, USER_SHEET, PROGRAM_SHEET},
        // An unusable file beside the program does not hide the user's own.
        StyleLocationCase{"ProgramUnusableConfigUsed", NOT_UTF8, USER_SHEET, USER_SHEET},
        StyleLocationCase{"ConfigUnusable", std::nullopt, NOT_UTF8, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StyleLocation, EmptyConfigFolderIsNotTheCurrentFolder) {
    // An empty location (no home folder) must not turn into a lookup in the working folder.
    QTemporaryDir program_dir;
    ASSERT_TRUE(program_dir.isValid());
    const QString previous = QDir::currentPath();
    QTemporaryDir working_dir;
    ASSERT_TRUE(write_file(working_dir.filePath(MainWindow::STYLE_FILE_NAME), USER_SHEET));
    ASSERT_TRUE(QDir::setCurrent(working_dir.path()));

    ScriptedCameraFactory cameras;
    MainWindow window(cameras.factory(), ModeRegistry{}, program_dir.path(), QString());
    QDir::setCurrent(previous);
    EXPECT_EQ(window.styleSheet(), MainWindow::BUILT_IN_STYLE_SHEET);
}
