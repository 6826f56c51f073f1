// Both exam dialogs as the application shows them, under the main window's dark theme: their
// content must fit the size they are given (the setup dialog's size is fixed, the editor's is at
// its minimum). With ORVELIN_EXAM_DIALOGS_SCREENSHOTS set to a folder, each dialog is also saved
// there as a PNG for a look by eye.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QLineEdit>
#include <QTemporaryDir>

#include "main/exam_mode_setup_dialog.h"
#include "main/main_window.h"
#include "support/message_box_answerer.h"
#include "modes/exam_config_dialog.h"
#include "exam_files/exam_config_file.h"

namespace {

void save_screenshot(QWidget& widget, const QString& name) {
    const QString folder = qEnvironmentVariable("ORVELIN_EXAM_DIALOGS_SCREENSHOTS");
    if (folder.isEmpty()) {
        return;
    }
    QApplication::processEvents();
    QDir().mkpath(folder);
    EXPECT_TRUE(widget.grab().save(QDir(folder).filePath(name)));
}

// Stands in for the main window: the dialogs take their look from their parent's style sheet.
class ThemedParent : public QWidget {
  public:
    ThemedParent() {
        setStyleSheet(MainWindow::BUILT_IN_STYLE_SHEET);
        resize(1400, 900);
    }
};

}  // namespace

TEST(ExamDialogsLook, SetupDialogContentFitsItsFixedSize) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ExamConfigFile::Draft draft;
    draft.exam_name = QStringLiteral("2025年度前期実技試験");
    draft.items = {{10, 90}, {20, 60}, {30, 45}, {15, 30}};
    const QString path = dir.filePath("2025年度前期実技試験_config.csv");
    ASSERT_FALSE(ExamConfigFile::save(path, draft));

    ThemedParent parent;
    ExamModeSetupDialog dialog(&parent, dir.path(), [&](auto...) { return path; });
    dialog.show();
    save_screenshot(dialog, "exam_setup_empty.png");
    const auto boxes = answer_message_boxes([&] { dialog.select_file(); });
    EXPECT_TRUE(boxes.empty());
    dialog.student_input()->setText(QStringLiteral("A2025-001"));

    const QSize needed = dialog.layout()->minimumSize();
    EXPECT_LE(needed.width(), 480);
    EXPECT_LE(needed.height(), 550);
    save_screenshot(dialog, "exam_setup_loaded.png");
}

TEST(ExamDialogsLook, EditorContentFitsItsMinimumSize) {
    ThemedParent parent;
    ExamConfigDialog dialog(&parent, [](auto...) { return QString(); });
    dialog.exam_name_input()->setText(QStringLiteral("2025年度前期実技試験"));
    dialog.show();

    const QSize needed = dialog.layout()->minimumSize();
    EXPECT_LE(needed.width(), 600);
    EXPECT_LE(needed.height(), 700);
    save_screenshot(dialog, "exam_config_editor.png");
}
