// The exam setup dialog, driven through its widgets with a scripted file prompt and a program
// folder of its own: loading and showing a configuration, the memory of the last file, refused
// input and unreadable files.
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "exam_files/exam_config_file.h"
#include "main/exam_mode_setup_dialog.h"
#include "support/file_bytes.h"
#include "support/file_dialog_look.h"
#include "support/message_box_answerer.h"
#include "support/qt_printers.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The system's or the parser's own description follows after the line break, so tests compare
// either the whole text or just this beginning.
const QString LOAD_ERROR = QStringLiteral("ファイル読み込みエラー:\n");

// Replaces the file chooser: it hands back a prepared answer and records what the dialog asked
// for. An empty answer stands for a cancelled chooser.
struct OpenPrompt {
    QString answer;
    int calls = 0;
    QWidget* parent = nullptr;
    QString caption;
    QString folder;
    QString filter;

    // The returned function keeps a pointer to this object, so the object must outlive the dialog
    // and must not move. In exchange, the answer is read at the moment of the call and can be set
    // after the dialog was built.
    ExamModeSetupDialog::OpenFilePrompt seam() {
        return [this](QWidget* p, const QString& c, const QString& d, const QString& f) {
            ++calls;
            parent = p;
            caption = c;
            folder = d;
            filter = f;
            return answer;
        };
    }
};

class ExamModeSetupDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(program_dir_.isValid());
        ASSERT_TRUE(files_dir_.isValid());
    }

    // A configuration file as the editor writes it: 前期, 50 mm, tolerances 5 and 5, 3 items.
    QString editor_file(const QString& name = QStringLiteral("前期.csv")) {
        // The tolerances are left untouched, so the 5 mm and 5° that the dialog shows come from
        // the draft's defaults.
        ExamConfigFile::Draft draft;
        draft.exam_name = QStringLiteral("前期");
        draft.needle_length = 50;
        draft.items = {{10, 90}, {20, 60}, {30, 45}};
        return file(name, ExamConfigFile::serialize(draft));
    }

    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = files_dir_.filePath(name);
        EXPECT_TRUE(write_bytes(path, bytes));
        return path;
    }

    // The file the dialog writes its memory to. Tests read, remove and forge it directly, behind
    // the dialog's back.
    QString memory_path() const { return program_dir_.filePath("last_exam_config.txt"); }

    // Builds a dialog as the main window does, answering any box shown while it is built.
    std::unique_ptr<ExamModeSetupDialog> make_dialog(std::vector<SeenBox>* boxes = nullptr) {
        std::unique_ptr<ExamModeSetupDialog> dialog;
        // The constructor already loads the remembered file and may open a modal box, which would
        // hold up the test if nothing answered it. So the construction itself has to run inside
        // the answerer.
        auto seen = answer_message_boxes([&] {
            dialog =
                std::make_unique<ExamModeSetupDialog>(nullptr, program_dir_.path(), prompt_.seam());
        });
        if (boxes != nullptr) {
            *boxes = std::move(seen);
        } else {
            // A test that does not ask for the boxes expects none, so an unexpected warning fails
            // here and does not go unnoticed.
            EXPECT_THAT(seen, IsEmpty());
        }
        // Shown after loading, as a warning about the remembered file comes before the window.
        // Tests that look at isVisible depend on this call.
        dialog->show();
        return dialog;
    }

    // Clicks the real button, so its connection is covered as well. The answer must be set first,
    // because the prompt runs during the click. The boxes are returned for the caller to judge.
    std::vector<SeenBox> choose(ExamModeSetupDialog& dialog, const QString& path) {
        prompt_.answer = path;
        return answer_message_boxes([&] { QTest::mouseClick(dialog.file_btn(), Qt::LeftButton); });
    }

    // The texts come in a fixed order: exam name, needle length, item count, depth tolerance,
    // angle tolerance. EDITOR_FILE_ROWS and the literal lists in the tests rely on it.
    static QStringList rows(const ExamModeSetupDialog& dialog) {
        QStringList texts;
        for (const QString& row :
             {ExamModeSetupDialog::ROW_EXAM_NAME, ExamModeSetupDialog::ROW_NEEDLE_LENGTH,
              ExamModeSetupDialog::ROW_ITEM_COUNT, ExamModeSetupDialog::ROW_TOLERANCE_DEPTH,
              ExamModeSetupDialog::ROW_TOLERANCE_ANGLE}) {
            texts.append(dialog.info_labels().value(row)->text());
        }
        return texts;
    }

    // Checks that no configuration is loaded. It leaves config_file() out on purpose: after a
    // remembered file failed to load, the dialog is empty but still holds that path, so callers
    // check the path themselves.
    static void expect_empty(const ExamModeSetupDialog& dialog) {
        EXPECT_EQ(rows(dialog), QStringList({"-", "-", "-", "-", "-"}));
        EXPECT_EQ(dialog.file_label()->text(), QStringLiteral("ファイルを選択してください"));
        EXPECT_EQ(dialog.file_label()->styleSheet(), QStringLiteral("color: #888;"));
        EXPECT_FALSE(dialog.info_group()->isEnabled());
        EXPECT_FALSE(dialog.start_btn()->isEnabled());
        EXPECT_FALSE(dialog.config_data());
    }

    QTemporaryDir program_dir_;
    QTemporaryDir files_dir_;
    // A fixture member lives longer than the dialogs, which are locals of the test bodies, so the
    // pointer inside the seam stays valid.
    OpenPrompt prompt_;
};

// What the dialog shows for editor_file(), in the order of rows().
const QStringList EDITOR_FILE_ROWS = {"前期", "50 mm", "3 問", "5 mm", "5°"};

}  // namespace

TEST_F(ExamModeSetupDialogTest, FirstUseShowsNoConfigurationAndCannotStart) {
    auto dialog = make_dialog();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("実技試験モード設定"));
    EXPECT_EQ(dialog->size(), QSize(480, 550));
    EXPECT_EQ(dialog->student_input()->placeholderText(), QStringLiteral("学籍番号を入力"));
    expect_empty(*dialog);
    EXPECT_FALSE(dialog->config_file());
}

TEST_F(ExamModeSetupDialogTest, ChosenFileIsShownRememberedAndLoadedAtTheNextOpening) {
    const QString path = editor_file();
    {
        // The inner block destroys this dialog before the next one is built, so the reopened one
        // can know the file just from the memory on disk.
        auto dialog = make_dialog();
        EXPECT_THAT(choose(*dialog, path), IsEmpty());
        EXPECT_EQ(prompt_.parent, dialog.get());
        EXPECT_EQ(prompt_.caption, QStringLiteral("試験設定ファイルを選択"));
        // No file is in use yet, so the prompt is given no folder to start in.
        EXPECT_EQ(prompt_.folder, QString());
        EXPECT_EQ(prompt_.filter, QStringLiteral("CSV Files (*.csv)"));

        EXPECT_EQ(rows(*dialog), EDITOR_FILE_ROWS);
        EXPECT_EQ(dialog->file_label()->text(), QStringLiteral("前期.csv"));
        EXPECT_EQ(dialog->file_label()->styleSheet(), QStringLiteral("color: #4CAF50;"));
        EXPECT_TRUE(dialog->info_group()->isEnabled());
        EXPECT_TRUE(dialog->start_btn()->isEnabled());
        // The memory holds the bare path in UTF-8, with no line end after it.
        EXPECT_EQ(read_bytes(memory_path()), path.toUtf8());
    }

    // No click is needed this time: the constructor reads the memory and loads the file.
    auto reopened = make_dialog();
    EXPECT_EQ(reopened->config_file(), path);
    EXPECT_EQ(rows(*reopened), EDITOR_FILE_ROWS);
    EXPECT_TRUE(reopened->start_btn()->isEnabled());

    // The chooser starts in the folder of the file in use; cancelling it changes nothing.
    EXPECT_THAT(choose(*reopened, QString()), IsEmpty());
    // The folder of the loaded file was passed, although the answer was empty and the choice was
    // dropped.
    EXPECT_EQ(prompt_.folder, files_dir_.path());
    EXPECT_EQ(reopened->config_file(), path);
    EXPECT_EQ(read_bytes(memory_path()), path.toUtf8());
}

TEST_F(ExamModeSetupDialogTest, EnglishKeysWinAndSettingsAFileLacksKeepTheirRow) {
    // Gives name, length and depth tolerance under both keys, with the English one first for the
    // name and second for the length, so the result cannot depend on the order of lines. The angle
    // tolerance has the Japanese key alone and must still be read.
    const QString first = file("first.csv",
                               "exam_name,English name\n試験名,日本語\n"
                               "鍼体長,60\nneedle_length,30\n"
                               "tolerance_depth, 3 \n深さ許容誤差,9\n角度許容誤差,4\n"
                               "# 試験項目\n1,10,90\n");
    // Names the exam and opens the item section without any item, so the other settings are
    // absent.
    const QString second = file("second.csv", "試験名,後期\n# 試験項目\n");
    auto dialog = make_dialog();

    choose(*dialog, first);
    // "needle_length,30" beats "鍼体長,60", and " 3 " is read as 3 despite the blanks around it,
    // ahead of the 9 under the Japanese key.
    EXPECT_EQ(rows(*dialog), QStringList({"English name", "30 mm", "1 問", "3 mm", "4°"}));
    EXPECT_EQ(dialog->get_settings().needle_length, 30.0);

    choose(*dialog, second);
    // Length and tolerances still show the first file's values, but the item count does fall to 0,
    // since it is counted from the file and is not a setting that can be absent.
    EXPECT_EQ(rows(*dialog), QStringList({"後期", "30 mm", "0 問", "3 mm", "4°"}));
    EXPECT_EQ(dialog->file_label()->text(), QStringLiteral("second.csv"));
    // A readable file is enough to enable the start; having no items does not prevent it.
    EXPECT_TRUE(dialog->start_btn()->isEnabled());
    // The row keeps the first file's length, but the exam measures with this file's (none: 40).
    EXPECT_EQ(dialog->get_settings().needle_length, 40.0);
}

TEST_F(ExamModeSetupDialogTest, NeedleLengthOfTheSettingsFollowsTheConfiguration) {
    const struct {
        const char* content;
        QString row;
        double needle_length;
    } cases[] = {
        {"鍼体長,50\n", QStringLiteral("50 mm"), 50.0},
        {"needle_length, 60 \n鍼体長,30\n", QStringLiteral("60 mm"), 60.0},
        {"試験名,x\n", QStringLiteral("-"), 40.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // The file must be rewritten before the dialog is built. From the second case on, the
        // memory names needle.csv, so the constructor loads it. With the old content still there,
        // the third case would begin with "60 mm", and as a file without a length keeps the row,
        // "-" would not appear.
        const QString path = file("needle.csv", c.content);
        auto dialog = make_dialog();
        EXPECT_THAT(choose(*dialog, path), IsEmpty());
        EXPECT_EQ(dialog->info_labels().value(ExamModeSetupDialog::ROW_NEEDLE_LENGTH)->text(),
                  c.row);
        EXPECT_EQ(dialog->get_settings().needle_length, c.needle_length);
    }
}

TEST_F(ExamModeSetupDialogTest, UnreadableFileIsReportedStateKeptAndPathRemembered) {
    QDir(files_dir_.path()).mkdir("folder.csv");
    const QString fifo = files_dir_.filePath("pipe.csv");
    // Opening a FIFO for reading waits until someone opens it for writing. Nobody does here, so a
    // dialog that opened the path before looking at its type would hang this test.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Makes an item line of 65 characters: "1,10," is 5 and the value 60. The expected message
    // quotes 5 + 35 = 40 of them and then an ellipsis.
    const QByteArray long_value(60, 'x');
    // The rows sit near the limits: 64 * 1024 + 1 bytes is one byte too many, and 3e9 is a proper
    // number but far above 1000 mm. In bad_len.csv the valid 鍼体長 does not rescue the broken
    // needle_length, because the English key wins before its value is converted.
    const struct {
        const char* label;
        QString path;
        QString error;  // the exact description, or empty when it comes from the system
    } cases[] = {
        {"item number with a point", file("bad_item.csv", "# 試験項目\n1.0,10,90\n"),
         QStringLiteral("2 行目の試験項目を数値として読めません: 1.0,10,90")},
        {"depth tolerance not a number", file("bad_tol.csv", "深さ許容誤差,abc\n"),
         QStringLiteral("設定値が数値ではありません: 深さ許容誤差 = abc")},
        {"needle length not a number", file("bad_len.csv", "needle_length,長い\n鍼体長,40\n"),
         QStringLiteral("設定値が数値ではありません: needle_length = 長い")},
        {"not UTF-8", file("latin1.csv", "試験名,caf\xe9\n"),
         QStringLiteral("UTF-8 のテキストとして読めません")},
        {"needle length out of range", file("far.csv", "鍼体長,3e9\n"),
         QStringLiteral("鍼体長が範囲外です（1〜1000 mm）: 3e9")},
        {"a long line quoted shortly", file("long.csv", "# 試験項目\n1,10," + long_value),
         QStringLiteral("2 行目の試験項目を数値として読めません: 1,10,") + QString(35, u'x') +
             QStringLiteral("…")},
        {"too large", file("huge.csv", QByteArray(64 * 1024 + 1, '#')),
         QStringLiteral("ファイルが大きすぎます（上限 64 KB）")},
        {"a FIFO, which would block a read", fifo,
         QStringLiteral("通常のファイルではありません（名前付きパイプ）")},
        {"no such file", files_dir_.filePath("gone.csv"), QString()},
        {"a folder", files_dir_.filePath("folder.csv"), QString()},
    };
    const QString good = editor_file();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The previous case left its unreadable path in the memory. Were it not removed, building
        // the dialog would show a warning, and make_dialog allows none here.
        QFile::remove(memory_path());
        auto dialog = make_dialog();
        // Loads a good file first, so there is a state that the failing one could damage.
        choose(*dialog, good);

        const auto boxes = choose(*dialog, c.path);
        // Stops the test here when no box came, since the next lines index the first one.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
        EXPECT_EQ(boxes[0].title, QStringLiteral("エラー"));
        // The wording for a missing file or a folder comes from the system and can differ between
        // machines, so it is enough that some description follows the prefix.
        if (c.error.isEmpty()) {
            EXPECT_TRUE(boxes[0].text.startsWith(LOAD_ERROR)) << boxes[0].text.toStdString();
            EXPECT_GT(boxes[0].text.size(), LOAD_ERROR.size());
        } else {
            EXPECT_EQ(boxes[0].text, LOAD_ERROR + c.error);
        }

        EXPECT_EQ(rows(*dialog), EDITOR_FILE_ROWS);
        EXPECT_EQ(dialog->file_label()->text(), QStringLiteral("前期.csv"));
        EXPECT_TRUE(dialog->start_btn()->isEnabled());
        // After a failed load the settings are mixed: the path is the newly chosen one, while the
        // data and the needle length still belong to the last file that could be read. Whoever
        // uses them must not take config_data for the content of config_file.
        const ModeSettings settings = dialog->get_settings();
        EXPECT_EQ(settings.config_file, c.path);
        ASSERT_TRUE(settings.config_data);
        EXPECT_EQ(settings.config_data->exam_name(), QStringLiteral("前期"));
        EXPECT_EQ(settings.needle_length, 50.0);
        // The path is remembered even though reading failed, which is what the reopening below
        // builds on.
        EXPECT_EQ(read_bytes(memory_path()), c.path.toUtf8());
    }

    // The next opening tries the remembered file again, warns before showing, and stays empty.
    std::vector<SeenBox> boxes;
    // The memory still holds the path of the last row, the folder, as nothing removes it after the
    // loop. Adding a row at the end of the table changes what is expected here.
    auto reopened = make_dialog(&boxes);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith(LOAD_ERROR));
    EXPECT_EQ(reopened->config_file(), files_dir_.filePath("folder.csv"));
    // A new dialog has no earlier file to fall back on, so unlike in the loop nothing is shown,
    // though the path is set.
    expect_empty(*reopened);
}

TEST_F(ExamModeSetupDialogTest, UnusableMemoryOpensEmptyWithoutAMessage) {
    const QString good = editor_file();
    // These cases open silently, while the folder in the test above gives a warning: a remembered
    // path that no longer exists counts as no memory, but one that exists and cannot be read is
    // reported. In the last row a byte that UTF-8 does not allow follows a good path, so a decoder
    // that dropped it would find the file and fail the test.
    const struct {
        const char* label;
        // No value means that no file is written at all, which differs from a file with nothing in
        // it.
        std::optional<QByteArray> memory;
    } cases[] = {
        {"no memory file", std::nullopt},
        {"empty", QByteArray()},
        {"blanks only", QByteArray(" \r\n\t ")},
        {"names nothing", files_dir_.filePath("gone.csv").toUtf8()},
        {"not UTF-8", good.toUtf8() + "\xff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove(memory_path());
        if (c.memory) {
            ASSERT_TRUE(write_bytes(memory_path(), *c.memory));
        }
        auto dialog = make_dialog();
        expect_empty(*dialog);
        // Here the path stays unset as well, so the dialog does not claim a file it gave up on.
        EXPECT_FALSE(dialog->config_file());
    }

    // A memory written by hand, with a line end and blanks around the path, still works.
    ASSERT_TRUE(write_bytes(memory_path(), "  " + good.toUtf8() + "\r\n"));
    auto dialog = make_dialog();
    EXPECT_EQ(dialog->config_file(), good);
    EXPECT_EQ(rows(*dialog), EDITOR_FILE_ROWS);
}

TEST_F(ExamModeSetupDialogTest, MemoryThatCannotBeWrittenIsIgnored) {
    const QString good = editor_file();
    // Neither the program's folder nor the configuration folder (under a plain file) can be made.
    const QString blocker = file("blocker", "x");
    std::unique_ptr<ExamModeSetupDialog> dialog;
    const auto boxes = answer_message_boxes([&] {
        // Built by hand because make_dialog uses the existing program folder and passes no
        // configuration folder of its own.
        dialog = std::make_unique<ExamModeSetupDialog>(
            nullptr, program_dir_.filePath("missing/folder"), prompt_.seam(), blocker + "/config");
        prompt_.answer = good;
        // Loading triggers the write to the memory, so it has to run inside the answerer too: a
        // box about the failed write would be caught there.
        dialog->select_file();
    });
    EXPECT_THAT(boxes, IsEmpty());
    // The configuration is loaded and shown in full; just the remembering is lost.
    EXPECT_EQ(rows(*dialog), EDITOR_FILE_ROWS);
}

TEST_F(ExamModeSetupDialogTest, StartNeedsAStudentNumberAndReportsItTrimmed) {
    const QString path = editor_file();
    auto dialog = make_dialog();
    choose(*dialog, path);

    // The second text ends with an ideographic space (U+3000), which Japanese input methods
    // produce. It has to count as blank like the space and the tab.
    for (const QString& blank : {QString(), QStringLiteral("  \t　")}) {
        dialog->student_input()->setText(blank);
        const auto boxes =
            answer_message_boxes([&] { QTest::mouseClick(dialog->start_btn(), Qt::LeftButton); });
        EXPECT_THAT(boxes, ElementsAre(warning_box("エラー", "学籍番号を入力してください")));
        EXPECT_TRUE(dialog->isVisible());
        // The start button is enabled at this point, so the refusal comes from the click itself:
        // the dialog stays open and is not accepted.
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        // The field keeps what was typed. Trimming happens on the way into the settings and is not
        // written back.
        EXPECT_EQ(dialog->student_input()->text(), blank);
    }

    dialog->student_input()->setText(QStringLiteral("  A123 "));
    const auto boxes =
        answer_message_boxes([&] { QTest::mouseClick(dialog->start_btn(), Qt::LeftButton); });
    EXPECT_THAT(boxes, IsEmpty());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);

    const ModeSettings settings = dialog->get_settings();
    // "  A123 " loses the blanks at both ends before it reaches the exam.
    EXPECT_EQ(settings.student_id, QStringLiteral("A123"));
    EXPECT_EQ(settings.config_file, path);
    ASSERT_TRUE(settings.config_data);
    EXPECT_EQ(settings.config_data->items.size(), 3u);
    EXPECT_EQ(settings.needle_length, 50.0);
    EXPECT_FALSE(settings.angle_level);
}

TEST_F(ExamModeSetupDialogTest, TheRealOpenPromptIsTheProgramsFileDialog) {
    ASSERT_TRUE(write_bytes(files_dir_.filePath("前期_config.csv"), "x"));
    // A marker that the prompt cannot return by cancelling. Finding an empty string afterwards
    // shows that the prompt really ran and came back without a file.
    QString answer = "not asked";
    const FileDialogLook look = look_at_prompt(
        [&] {
            answer = ExamModeSetupDialog::default_open_prompt()(
                nullptr, "試験設定ファイルを選択", files_dir_.path(), "CSV Files (*.csv)");
        },
        1);
    EXPECT_EQ(answer, "");
    expect_program_file_dialog(look, "試験設定ファイルを選択", "CSV Files (*.csv)");
}

TEST_F(ExamModeSetupDialogTest, CancelRejects) {
    auto dialog = make_dialog();
    QTest::mouseClick(dialog->cancel_btn(), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    // This is the check that proves the click worked: a QDialog's result is Rejected from the
    // start, so the line above would hold even if the button did nothing.
    EXPECT_FALSE(dialog->isVisible());
}
