// The desktop's way to the report: file chooser, save dialog, the report opened when done.
#include "report/report_chooser.h"

#include "support/file_bytes.h"
#include "support/file_dialog_look.h"
#include "support/modal_driver.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>

#include <vector>

namespace {

const QByteArray ONE_ROW =
    "\xEF\xBB\xBF"
    "2025-04-01 10:10:00,S001,1,10.0,90.0,12.0,88.0,2.0,-2.0,合,合\r\n";

// Answers each prompt from preset fields without opening a window, and records what the run passed
// in. Left at its defaults it gives up at once, since the input list is empty.
class ScriptedPrompts : public ReportPrompts {
  public:
    QStringList inputs;
    QString output;  // "" gives up; "=" takes the suggestion
    QString suggested;
    QStringList errors;
    QStringList opened;

    QStringList choose_inputs(const QString&) override { return inputs; }
    QString choose_output(const QString& suggestion) override {
        // Recorded before the answer is chosen, so a test can tell that the save prompt was
        // reached even when it is then given up.
        suggested = suggestion;
        return output == "=" ? suggestion : output;
    }
    void show_error(const QString& text) override { errors << text; }
    bool open_document(const QString& path) override {
        opened << path;
        return true;
    }
};

class ReportChooserTest : public testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so no test starts without its folder
    // and its one good results file.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(write_bytes(path("S001.csv"), ONE_ROW));
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    // Each test has its own fixture object and so a fresh folder, deleted with its contents at the
    // end. The exact directory listing below relies on this.
    QTemporaryDir dir_;
};

TEST_F(ReportChooserTest, TheReportGoesBesideTheChosenFilesAndIsOpened) {
    ScriptedPrompts prompts;
    prompts.inputs = {path("S001.csv")};
    prompts.output = "=";
    EXPECT_EQ(ReportChooser::run(prompts, dir_.path(), QDateTime::currentDateTime()), 0);
    EXPECT_EQ(prompts.suggested, path("成績レポート.pdf"));
    EXPECT_TRUE(prompts.errors.isEmpty()) << prompts.errors.join('\n').toStdString();
    EXPECT_EQ(prompts.opened, QStringList{path("成績レポート.pdf")});
    EXPECT_TRUE(read_bytes(path("成績レポート.pdf")).startsWith("%PDF"));
}

TEST_F(ReportChooserTest, GivingUpInEitherDialogWritesNothing) {
    // The first pass leaves the inputs empty and stops at the file chooser; the second supplies a
    // file but keeps the output "", so it stops at the save dialog.
    for (const bool at_inputs : {true, false}) {
        ScriptedPrompts prompts;
        if (!at_inputs) {
            prompts.inputs = {path("S001.csv")};
        }
        EXPECT_EQ(ReportChooser::run(prompts, dir_.path(), QDateTime::currentDateTime()), 0);
        // A suggestion exists only if the run got as far as the save dialog, which proves that
        // each pass stopped where intended.
        EXPECT_EQ(prompts.suggested.isEmpty(), at_inputs);
        EXPECT_TRUE(prompts.errors.isEmpty());
        EXPECT_TRUE(prompts.opened.isEmpty());
        EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{"S001.csv"});
    }
}

TEST_F(ReportChooserTest, ABadFileIsReportedByNameAndNothingIsOpened) {
    ASSERT_TRUE(write_bytes(path("notes.csv"), "a,b\r\n"));
    ScriptedPrompts prompts;
    // The good file comes first: one unreadable file among valid ones must still fail the whole
    // run, with 2 and a single error.
    prompts.inputs = {path("S001.csv"), path("notes.csv")};
    prompts.output = path("out.pdf");
    EXPECT_EQ(ReportChooser::run(prompts, dir_.path(), QDateTime::currentDateTime()), 2);
    ASSERT_EQ(prompts.errors.size(), 1);
    EXPECT_TRUE(prompts.errors[0].contains(path("notes.csv")));
    EXPECT_TRUE(prompts.opened.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path("out.pdf")));
}

// The real dialogs, answered as a user would; only the viewer is left out.
class DialogsWithoutViewer : public DialogPrompts {
  public:
    QStringList opened;
    bool open_document(const QString& path) override {
        opened << path;
        // Reporting failure makes the run show the message box that the last driver step reads and
        // closes.
        return false;
    }
};

TEST_F(ReportChooserTest, TheRealDialogsChooseTheFilesAndTheReportsPlace) {
    std::vector<FileDialogLook> looks;
    // `listed`: what the dialog's filter lets it show of the folder.
    const auto choose = [&looks](const QString& file, int listed) {
        return [file, listed, &looks](QWidget* modal) {
            // Captured before the folder and name are changed, so the look shows the dialog as the
            // program opened it.
            looks.push_back(look_at_file_dialog(modal, listed));
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            // Typed as a user types it: selectFile() waits for the folder to be listed.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            dialog->setDirectory(QFileInfo(file).path());
            name->setText(QFileInfo(file).fileName());
            static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides accept()
        };
    };
    ModalDriver driver;
    QString viewer_message;
    // The steps are queued before the run because its modal dialogs block until answered. The
    // chooser lists 1 file, S001.csv; the save dialog lists 0, as the folder holds no PDF yet.
    driver.then(choose(path("S001.csv"), 1))
        .then(choose(path("mine.pdf"), 0))
        .then([&viewer_message](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            viewer_message = box->text();
            box->accept();
        });
    DialogsWithoutViewer prompts;
    // The result is 0 although the viewer fails, because the report itself has been written.
    EXPECT_EQ(ReportChooser::run(prompts, dir_.path(), QDateTime::currentDateTime()), 0);
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(driver.titles(), (QStringList{"成績ファイルを選択", "レポートの保存先", "エラー"}));
    EXPECT_EQ(prompts.opened, QStringList{path("mine.pdf")});
    EXPECT_TRUE(viewer_message.contains(path("mine.pdf")));
    EXPECT_TRUE(read_bytes(path("mine.pdf")).startsWith("%PDF"));
    ASSERT_EQ(looks.size(), 2u);
    expect_program_file_dialog(looks[0], "成績ファイルを選択", "CSV Files (*.csv)");
    expect_program_file_dialog(looks[1], "レポートの保存先", "PDF ファイル (*.pdf)");
}

}  // namespace
