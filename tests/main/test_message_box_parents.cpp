// Every message box belongs to the dialog or screen it speaks about: it is
// centred over it, stays above it, and takes the application's style through
// it. A box without a parent opens wherever the window system likes.
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>

#include "modes/exam_screen_fixture.h"
#include "main/exam_mode_setup_dialog.h"
#include "modes/exam_config_dialog.h"
#include "support/modal_driver.h"

namespace {

// One way to make a message box appear: `trigger` sets `owner` to the widget
// that must be the box's parent, calls `expect_box` right before the step
// that opens the box, and takes that step.
struct BoxCase {
    const char* name;
    QString title;
    std::function<void(QWidget*& owner, const std::function<void()>& expect_box)> trigger;
};

void PrintTo(const BoxCase& box_case, std::ostream* os) { *os << box_case.name; }

void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

std::vector<BoxCase> box_cases() {
    return {
        {"ExamSetupWithoutStudentNumber", QStringLiteral("エラー"),
         [](QWidget*& owner, const std::function<void()>& expect_box) {
             QTemporaryDir folder;
             ExamModeSetupDialog dialog(nullptr, folder.path(), nullptr, folder.path());
             owner = &dialog;
             expect_box();
             dialog.validate_and_accept();
         }},
        {"EditorAtTheItemLimit", QStringLiteral("上限"),
         [](QWidget*& owner, const std::function<void()>& expect_box) {
             ExamConfigDialog editor;
             owner = &editor;
             while (editor.items_table()->rowCount() < ExamConfigDialog::MAX_ITEMS) {
                 editor.add_item_row();
             }
             expect_box();
             editor.add_item_row();
         }},
        {"EditorWithoutExamName", QStringLiteral("エラー"),
         [](QWidget*& owner, const std::function<void()>& expect_box) {
             ExamConfigDialog editor;
             owner = &editor;
             expect_box();
             editor.save_config();
         }},
        {"ExamScreenWithoutNeedle", QStringLiteral("エラー"),
         [](QWidget*& owner, const std::function<void()>& expect_box) {
             FakeWorld world;
             ExamModeWidget screen(nullptr, exam_settings(exam_config({{1, 10, 90}})),
                                   world.environment());
             owner = &screen;
             screen.start();
             expect_box();
             evaluate_with(screen, {no_needle()});
         }},
        {"ExamScreenExitQuestion", QStringLiteral("確認"),
         [](QWidget*& owner, const std::function<void()>& expect_box) {
             FakeWorld world;
             ExamModeWidget screen(nullptr, exam_settings(exam_config({{1, 10, 90}})),
                                   world.environment());
             screen.start();
             judge(screen, 10.0, 90.0);
             owner = &screen;
             expect_box();
             screen.on_exit();
         }},
    };
}

class MessageBoxParent : public ::testing::TestWithParam<BoxCase> {};

TEST_P(MessageBoxParent, IsTheDialogOrScreenItConcerns) {
    QWidget* owner = nullptr;
    QWidget* parent = nullptr;
    QString title;
    std::optional<ModalDriver> driver;
    const auto answer = [&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr) << modal->windowTitle().toStdString();
        title = box->windowTitle();
        parent = box->parentWidget();
        // Cancel where there is one, so that nothing goes on behind the box.
        if (QAbstractButton* cancel = box->button(QMessageBox::Cancel)) {
            cancel->click();
        } else {
            box->accept();
        }
    };
    GetParam().trigger(owner, [&] { driver.emplace().then(answer); });
    ASSERT_TRUE(driver.has_value() && driver->finished()) << "no message box";
    EXPECT_EQ(title, GetParam().title);
    EXPECT_NE(parent, nullptr);
    EXPECT_EQ(parent, owner);
}

INSTANTIATE_TEST_SUITE_P(Boxes, MessageBoxParent, ::testing::ValuesIn(box_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The warning about a remembered file that no longer reads comes while the
// dialog is still being built; it must still open over the dialog, not in
// the corner of the screen where an unplaced dialog would be.
TEST(MessageBoxPlacement, TheRememberedFilesWarningOpensOverItsDialog) {
    QTemporaryDir folder;
    const QString broken = folder.filePath(QStringLiteral("broken.csv"));
    write_file(broken, "# 試験項目\n1.0,10,90\n");
    write_file(folder.filePath(ExamModeSetupDialog::LAST_CONFIG_FILE_NAME), broken.toUtf8());

    QRect box_geometry;
    QWidget* box_parent = nullptr;
    QRect dialog_geometry;
    ModalDriver driver;
    driver.then([&](QWidget* modal) {
        box_geometry = modal->frameGeometry();
        box_parent = modal->parentWidget();
        if (box_parent != nullptr) dialog_geometry = box_parent->geometry();
        qobject_cast<QMessageBox*>(modal)->accept();
    });
    ExamModeSetupDialog dialog(nullptr, folder.path(), nullptr, folder.path());
    ASSERT_TRUE(driver.finished()) << "no warning";

    EXPECT_EQ(box_parent, &dialog);
    // Where the dialog will be shown: over the middle of the screen.
    EXPECT_EQ(dialog_geometry, dialog.geometry());
    const QPoint screen_centre = dialog.screen()->availableGeometry().center();
    EXPECT_LE((dialog_geometry.center() - screen_centre).manhattanLength(), 2);
    EXPECT_LE((box_geometry.center() - dialog_geometry.center()).manhattanLength(), 4)
        << "box at " << box_geometry.x() << ", " << box_geometry.y();
}

TEST(MessageBoxPlacement, ADialogWithAParentWindowIsPlacedOverThatWindow) {
    QWidget window;
    window.setGeometry(300, 120, 1000, 700);
    window.show();
    QTemporaryDir folder;
    ExamModeSetupDialog dialog(&window, folder.path(), nullptr, folder.path());
    EXPECT_LE((dialog.geometry().center() - window.frameGeometry().center()).manhattanLength(), 2);
}

}  // namespace
