// The exam configuration editor, driven through its widgets: what it writes reads back through
// the configuration file reader, and every refusal and failure reaches the user as a message box.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "exam_files/exam_config_file.h"
#include "modes/exam_config_dialog.h"
#include "support/file_bytes.h"
#include "support/file_dialog_look.h"
#include "support/file_size_limit.h"
#include "support/message_box_answerer.h"
#include "support/qt_printers.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A test sets `answer` before it saves and afterwards reads what the callback recorded. The
// default empty `answer` acts as a cancelled prompt, and `calls` staying 0 shows that the dialog
// never asked for a file.
struct SavePrompt {
    QString answer;
    int calls = 0;
    QWidget* parent = nullptr;
    QString caption;
    QString suggested;
    QString filter;

    // The callback keeps a raw pointer to this object, so the SavePrompt has to live as long as
    // the callback may be called. A test that builds it from a temporary, as in
    // SavePrompt().seam(), must therefore not get as far as the save prompt.
    ExamConfigDialog::SaveFilePrompt seam() {
        return [this](QWidget* p, const QString& c, const QString& s, const QString& f) {
            ++calls;
            parent = p;
            caption = c;
            suggested = s;
            filter = f;
            return answer;
        };
    }
};

// Reads column 0 from top to bottom as shown text. Every row needs an item in that column, because
// the pointer is used without a check.
QStringList item_numbers(const QTableWidget* table) {
    QStringList numbers;
    for (int row = 0; row < table->rowCount(); ++row) {
        numbers.append(table->item(row, 0)->text());
    }
    return numbers;
}

}  // namespace

TEST(ExamConfigDialog, OpensWithThreeDefaultItemsAndSizeFollowsParent) {
    SavePrompt prompt;
    ExamConfigDialog dialog(nullptr, prompt.seam());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("試験設定ファイル作成"));
    // Without a parent there is nothing to measure against, so the fixed size applies.
    EXPECT_EQ(dialog.size(), QSize(1200, 800));
    EXPECT_EQ(dialog.needle_combo()->currentText(), QStringLiteral("40mm - 1寸3分"));
    EXPECT_TRUE(dialog.sequential_radio()->isChecked());
    ASSERT_EQ(dialog.items_table()->rowCount(), 3);
    EXPECT_EQ(item_numbers(dialog.items_table()), QStringList({"1", "2", "3"}));
    EXPECT_FALSE(dialog.items_table()->item(0, 0)->flags() & Qt::ItemIsEditable);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(dialog.depth_spin(row)->value(), 10);
        EXPECT_EQ(dialog.angle_spin(row)->value(), 90);
    }

    // Half the parent's width and 95 % of its height, truncated; never below 600 x 700.
    const struct {
        QSize parent;
        QSize expected;
    } cases[] = {{{1401, 901}, {700, 855}}, {{1000, 600}, {600, 700}}};
    // 1401 / 2 = 700.5 becomes 700 and 901 * 0.95 = 855.95 becomes 855, so rounding instead of
    // truncating would fail here. The second parent gives 500 x 570, and both sides are raised to
    // the minimum.
    for (const auto& c : cases) {
        QWidget parent;
        parent.resize(c.parent);
        ExamConfigDialog sized(&parent, prompt.seam());
        EXPECT_EQ(sized.size(), c.expected)
            << "parent " << c.parent.width() << "x" << c.parent.height();
    }
}

TEST(ExamConfigDialog, SavedFileReadsBackToTheSameValues) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SavePrompt prompt;
    // Has to be set before the save, since the callback returns whatever `answer` holds at that
    // moment.
    prompt.answer = dir.filePath("exam.csv");
    ExamConfigDialog dialog(nullptr, prompt.seam());
    dialog.show();

    // Surrounding blanks go; a comma and quotes inside the name survive the round trip.
    dialog.exam_name_input()->setText(QStringLiteral("　 前期, \"A\"組 "));
    // Index 2 is the entry that reads back as a needle length of 50.0 below.
    dialog.needle_combo()->setCurrentIndex(2);
    dialog.tolerance_depth_spin()->setValue(7);
    dialog.tolerance_angle_spin()->setValue(12);
    QTest::mouseClick(dialog.random_radio(), Qt::LeftButton);
    // Adds a fourth row to the three default ones, which is why the loop below may address rows 0
    // to 3.
    QTest::mouseClick(dialog.add_item_btn(), Qt::LeftButton);
    const int depths[] = {5, 20, 35, 50};
    const int angles[] = {25, 45, 60, 90};
    for (int row = 0; row < 4; ++row) {
        dialog.depth_spin(row)->setValue(depths[row]);
        dialog.angle_spin(row)->setValue(angles[row]);
    }

    // The click runs inside the helper because saving ends in a message box that somebody has to
    // answer; the boxes seen come back for checking.
    const auto boxes =
        answer_message_boxes([&] { QTest::mouseClick(dialog.save_btn(), Qt::LeftButton); });

    EXPECT_THAT(boxes,
                ElementsAre(information_box(
                    "完了", QStringLiteral("設定ファイルを保存しました:\n") + prompt.answer)));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(prompt.parent, &dialog);
    EXPECT_EQ(prompt.caption, QStringLiteral("設定ファイル保存"));
    // The suggestion is built from the trimmed name: the ideographic space in front is gone too,
    // while the comma and quotes stay.
    EXPECT_EQ(prompt.suggested, QStringLiteral("前期, \"A\"組_config.csv"));
    EXPECT_EQ(prompt.filter, QStringLiteral("CSV Files (*.csv)"));

    const ExamConfigFile::LoadResult loaded = ExamConfigFile::load(prompt.answer);
    // Stops the test here on a failed load, because the next line dereferences the optional. The
    // reader's own error text is printed as the reason.
    ASSERT_TRUE(loaded.config) << loaded.error.toStdString();
    const ExamConfig& config = *loaded.config;
    EXPECT_EQ(config.exam_name(), QStringLiteral("前期, \"A\"組"));
    EXPECT_EQ(config.needle_length(), 50.0);
    EXPECT_EQ(config.tolerance_depth(), 7.0);
    EXPECT_EQ(config.tolerance_angle(), 12.0);
    EXPECT_TRUE(config.random_order());
    EXPECT_THAT(config.items, ElementsAre(ExamItem{1, 5, 25}, ExamItem{2, 20, 45},
                                          ExamItem{3, 35, 60}, ExamItem{4, 50, 90}));
}

TEST(ExamConfigDialog, EleventhItemIsRefusedWithTheLimitBox) {
    ExamConfigDialog dialog(nullptr, SavePrompt().seam());
    // Seven clicks on top of the three default rows reach exactly ten, and none of them may raise
    // a box. The limit is thus tested from both sides.
    const auto quiet = answer_message_boxes([&] {
        for (int i = 0; i < 7; ++i) {
            QTest::mouseClick(dialog.add_item_btn(), Qt::LeftButton);
        }
    });
    EXPECT_THAT(quiet, IsEmpty());
    ASSERT_EQ(dialog.items_table()->rowCount(), 10);

    const auto boxes =
        answer_message_boxes([&] { QTest::mouseClick(dialog.add_item_btn(), Qt::LeftButton); });
    EXPECT_THAT(boxes, ElementsAre(warning_box("上限", "項目は最大10問までです")));
    // The refused click leaves the table as it was, and the last number is still 10.
    EXPECT_EQ(dialog.items_table()->rowCount(), 10);
    EXPECT_EQ(item_numbers(dialog.items_table()).last(), QStringLiteral("10"));
}

TEST(ExamConfigDialog, RemovingTheCurrentRowRenumbersTheRest) {
    ExamConfigDialog dialog(nullptr, SavePrompt().seam());
    QTableWidget* table = dialog.items_table();
    for (int row = 0; row < 3; ++row) {
        // Gives the rows depths 10, 15 and 20, so that each can be recognised after the removal
        // whatever its number is.
        dialog.depth_spin(row)->setValue(10 + 5 * row);
    }

    // Without a current row the button does nothing.
    table->setCurrentCell(-1, -1);
    QTest::mouseClick(dialog.remove_item_btn(), Qt::LeftButton);
    EXPECT_EQ(table->rowCount(), 3);

    table->setCurrentCell(1, 0);
    QTest::mouseClick(dialog.remove_item_btn(), Qt::LeftButton);
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(item_numbers(table), QStringList({"1", "2"}));
    // Removing the middle row leaves depths 10 and 20. This also checks that depth_spin() looks up
    // by current position: index 1 now has to return the spin box that used to belong to the third
    // row.
    EXPECT_EQ(dialog.depth_spin(0)->value(), 10);
    EXPECT_EQ(dialog.depth_spin(1)->value(), 20);
    // What is saved is numbered by position, not by the rows' history.
    EXPECT_EQ(dialog.draft().items.size(), 2u);
}

// Each case breaks one rule and expects exactly one warning. The blank name mixes ordinary spaces,
// a tab and an ideographic space, so it counts as empty only if all of them are trimmed.
TEST(ExamConfigDialog, MissingNameOrItemsAreRefusedBeforeAnyFileIsAsked) {
    const struct {
        const char* label;
        QString name;
        int rows_to_remove;
        QString expected;
    } cases[] = {
        {"empty name", QString(), 0, QStringLiteral("試験名を入力してください")},
        {"blank name", QStringLiteral(" \t　 "), 0, QStringLiteral("試験名を入力してください")},
        {"line break", QStringLiteral("前期\n後期"), 0, QStringLiteral("試験名に改行は使えません")},
        {"no items", QStringLiteral("前期"), 3,
         QStringLiteral("試験項目を1つ以上追加してください")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SavePrompt prompt;
        // A non-empty path, so that a dialog which asked too early would go on to a save attempt
        // instead of stopping as if cancelled.
        prompt.answer = QStringLiteral("/nonexistent/never-written.csv");
        ExamConfigDialog dialog(nullptr, prompt.seam());
        dialog.show();
        dialog.exam_name_input()->setText(c.name);
        for (int i = 0; i < c.rows_to_remove; ++i) {
            // The current cell is set anew before each removal, since remove_selected_row() needs
            // a current row. Three passes always taking row 0 empty the default table.
            dialog.items_table()->setCurrentCell(0, 0);
            dialog.remove_selected_row();
        }
        const auto boxes = answer_message_boxes([&] { dialog.save_config(); });
        EXPECT_THAT(boxes, ElementsAre(warning_box("エラー", c.expected)));
        EXPECT_EQ(prompt.calls, 0);
        EXPECT_TRUE(dialog.isVisible());
        // The field keeps the text exactly as typed, blanks and line break included; trimming
        // applies only to the value being checked.
        EXPECT_EQ(dialog.exam_name_input()->text(), c.name);
    }
}

TEST(ExamConfigDialog, FailedSaveKeepsTheOldFileAndTheEditorOpen) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SavePrompt prompt;
    prompt.answer = dir.filePath("exam.csv");
    const QByteArray old_content = "old\r\n";
    {
        // The inner block closes the file at its end, so the old content is on disk before the
        // dialog saves over it.
        QFile old_file(prompt.answer);
        ASSERT_TRUE(old_file.open(QIODevice::WriteOnly));
        old_file.write(old_content);
    }

    ExamConfigDialog dialog(nullptr, prompt.seam());
    dialog.show();
    dialog.exam_name_input()->setText(QStringLiteral("前期"));
    // Declared outside the block so that the boxes outlive the size limit, which ends with the
    // block and covers only the save.
    std::vector<SeenBox> boxes;
    {
        // The disk fills up after a few bytes of the new file.
        FileSizeLimit limit(16);
        boxes = answer_message_boxes([&] { dialog.save_config(); });
    }

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes[0].title, QStringLiteral("エラー"));
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("保存に失敗しました:\n")))
        << boxes[0].text.toStdString();
    // The text must be longer than its fixed first line, meaning that some reason follows it.
    EXPECT_GT(boxes[0].text.size(), QStringLiteral("保存に失敗しました:\n").size());
    // Five old bytes must still be there unchanged. A save that truncated the target first and
    // then failed would lose them.
    EXPECT_EQ(read_bytes(prompt.answer), old_content);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.exam_name_input()->text(), QStringLiteral("前期"));
    EXPECT_EQ(dialog.items_table()->rowCount(), 3);
}

TEST(ExamConfigDialog, TheRealSavePromptIsTheProgramsFileDialog) {
    QTemporaryDir folder;
    ASSERT_TRUE(write_bytes(folder.filePath("前期_config.csv"), "x"));
    // Starts with a text the prompt cannot return here, so the empty string checked below proves
    // that the prompt ran and came back without a path.
    QString answer = "not asked";
    const FileDialogLook look = look_at_prompt(
        [&] {
            // default_save_prompt() returns a callable with the same four arguments as
            // SavePrompt::seam(). It is called directly, without an editor around it.
            answer = ExamConfigDialog::default_save_prompt()(nullptr, "設定ファイル保存",
                                                             folder.filePath("後期_config.csv"),
                                                             "CSV Files (*.csv)");
        },
        1);
    EXPECT_EQ(answer, "");
    expect_program_file_dialog(look, "設定ファイル保存", "CSV Files (*.csv)");
}

TEST(ExamConfigDialog, CancelledFilePromptKeepsTheEditorOpen) {
    SavePrompt prompt;  // answers with an empty path, as a cancelled dialog does
    ExamConfigDialog dialog(nullptr, prompt.seam());
    dialog.show();
    dialog.exam_name_input()->setText(QStringLiteral("2025/前期"));
    const auto boxes = answer_message_boxes([&] { dialog.save_config(); });
    EXPECT_THAT(boxes, IsEmpty());
    // The name passes the checks and the prompt is asked once. Its empty answer then ends the save
    // without a box, without closing the editor and without an accepted result.
    EXPECT_EQ(prompt.calls, 1);
    // A slash would make the suggestion a path into a folder that need not exist.
    EXPECT_EQ(prompt.suggested, QStringLiteral("2025_前期_config.csv"));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}
