// Where the exam setup dialog keeps "last_exam_config.txt": beside the program when that folder
// is writable, else in the user's configuration folder. Tests run as root, for whom a chmod-ed
// folder is still writable, so the program folder's writability is injected; the real check is
// tested on the cases that hold for every user.
#include <memory>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include "main/exam_mode_setup_dialog.h"
#include "support/message_box_answerer.h"
#include "exam_files/exam_config_file.h"
#include "support/file_bytes.h"

using ::testing::IsEmpty;

namespace {

class ExamMemoryLocationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(program_dir_.isValid());
        ASSERT_TRUE(home_dir_.isValid());
        ASSERT_TRUE(files_dir_.isValid());
    }

    // A configuration named after `exam_name`, so a test can tell which file was loaded.
    QString config(const QString& exam_name) {
        ExamConfigFile::Draft draft;
        draft.exam_name = exam_name;
        draft.needle_length = 40;
        draft.items = {{10, 90}};
        const QString path = files_dir_.filePath(exam_name + QStringLiteral(".csv"));
        EXPECT_TRUE(write_bytes(path, ExamConfigFile::serialize(draft)));
        return path;
    }

    // The configuration folder as the application would first see it: not there yet, two levels
    // below a folder that exists.
    QString config_dir() const { return home_dir_.filePath(QStringLiteral(".config/ORVELIN")); }
    QString program_memory() const { return program_dir_.filePath("last_exam_config.txt"); }
    QString config_memory() const { return QDir(config_dir()).filePath("last_exam_config.txt"); }

    // A dialog on the test's folders; the program folder is writable as `program_writable` says.
    std::unique_ptr<ExamModeSetupDialog> make_dialog(bool program_writable,
                                                     std::optional<QString> config = {}) {
        std::unique_ptr<ExamModeSetupDialog> dialog;
        const auto boxes = answer_message_boxes([&] {
            dialog = std::make_unique<ExamModeSetupDialog>(
                nullptr, program_dir_.path(),
                [this](QWidget*, const QString&, const QString&, const QString&) {
                    return answer_;
                },
                config.value_or(config_dir()),
                [this, program_writable](const QString& folder) {
                    asked_.append(folder);
                    return program_writable;
                });
        });
        EXPECT_THAT(boxes, IsEmpty());
        return dialog;
    }

    void choose(ExamModeSetupDialog& dialog, const QString& path) {
        answer_ = path;
        EXPECT_THAT(answer_message_boxes([&] { dialog.select_file(); }), IsEmpty());
    }

    static std::optional<QString> loaded_exam(const ExamModeSetupDialog& dialog) {
        if (!dialog.config_data()) return std::nullopt;
        return dialog.config_data()->exam_name();
    }

    QTemporaryDir program_dir_;
    QTemporaryDir home_dir_;
    QTemporaryDir files_dir_;
    QString answer_;
    QStringList asked_;
};

}  // namespace

TEST_F(ExamMemoryLocationTest, ReadOnlyProgramFolderRemembersInTheCreatedConfigFolder) {
    const QString chosen = config(QStringLiteral("前期"));
    {
        auto dialog = make_dialog(false);
        EXPECT_EQ(asked_, QStringList({program_dir_.path()}));
        EXPECT_EQ(dialog->last_config_file(), config_memory());
        EXPECT_FALSE(QFileInfo::exists(config_dir())) << "created before anything is written";

        choose(*dialog, chosen);
    }
    EXPECT_EQ(read_bytes(config_memory()), chosen.toUtf8());
    EXPECT_FALSE(QFileInfo::exists(program_memory()));

    auto reopened = make_dialog(false);
    EXPECT_EQ(reopened->config_file(), chosen);
    EXPECT_EQ(loaded_exam(*reopened), QStringLiteral("前期"));
    EXPECT_TRUE(reopened->start_btn()->isEnabled());
}

TEST_F(ExamMemoryLocationTest, WritableProgramFolderKeepsTheMemoryBesideTheProgram) {
    const QString chosen = config(QStringLiteral("前期"));
    auto dialog = make_dialog(true);
    EXPECT_EQ(dialog->last_config_file(), program_memory());
    choose(*dialog, chosen);
    EXPECT_EQ(read_bytes(program_memory()), chosen.toUtf8());
    EXPECT_FALSE(QFileInfo::exists(config_dir()));
}

TEST_F(ExamMemoryLocationTest, ReadPrecedenceFollowsWhereTheMemoryIsWritten) {
    const QString beside = config(QStringLiteral("beside"));
    const QString in_config = config(QStringLiteral("config"));
    const struct {
        const char* label;
        bool program_writable;
        bool memory_beside;
        bool memory_in_config;
        std::optional<QString> loaded;
    } cases[] = {
        // Writable: the spot beside the program is the only one, as it always was.
        {"writable, both", true, true, true, QStringLiteral("beside")},
        {"writable, config only", true, false, true, std::nullopt},
        // Read-only: the user's own memory wins; one laid beside the program serves until then.
        {"read-only, both", false, true, true, QStringLiteral("config")},
        {"read-only, beside only", false, true, false, QStringLiteral("beside")},
        {"read-only, config only", false, false, true, QStringLiteral("config")},
        {"read-only, none", false, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove(program_memory());
        QDir(config_dir()).removeRecursively();
        if (c.memory_beside) {
            ASSERT_TRUE(write_bytes(program_memory(), beside.toUtf8()));
        }
        if (c.memory_in_config) {
            ASSERT_TRUE(QDir().mkpath(config_dir()));
            ASSERT_TRUE(write_bytes(config_memory(), in_config.toUtf8()));
        }
        auto dialog = make_dialog(c.program_writable);
        EXPECT_EQ(loaded_exam(*dialog), c.loaded);
    }
}

TEST_F(ExamMemoryLocationTest, UnusableConfigFolderIsIgnoredSilently) {
    // A regular file where a folder of the path should be: no one, root included, can create it.
    const QString blocker = home_dir_.filePath("blocker");
    ASSERT_TRUE(write_bytes(blocker, "x"));
    const QString chosen = config(QStringLiteral("前期"));

    auto dialog = make_dialog(false, blocker + QStringLiteral("/ORVELIN"));
    choose(*dialog, chosen);
    EXPECT_EQ(loaded_exam(*dialog), QStringLiteral("前期"));
    EXPECT_EQ(dialog->file_label()->text(), QStringLiteral("前期.csv"));
    EXPECT_FALSE(QFileInfo::exists(program_memory()));

    // No configuration folder at all must not mean the working folder.
    EXPECT_EQ(make_dialog(false, QString())->last_config_file(), program_memory());
}

TEST_F(ExamMemoryLocationTest, DefaultWritabilityAsksTheFileSystem) {
    const QString file = home_dir_.filePath("plain_file");
    ASSERT_TRUE(write_bytes(file, "x"));
    const QString locked = home_dir_.filePath("locked");
    ASSERT_TRUE(QDir().mkpath(locked));
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                  QFileDevice::ReadOther | QFileDevice::ExeOther));
    const bool root = ::geteuid() == 0;

    const auto writable = ExamModeSetupDialog::default_folder_writable();
    EXPECT_TRUE(writable(home_dir_.path()));
    EXPECT_FALSE(writable(home_dir_.filePath("missing")));
    EXPECT_FALSE(writable(file));
    // Root may write into a folder without write bits, so for root the memory rightly stays there.
    EXPECT_EQ(writable(locked), root);

    QFile::setPermissions(locked,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
