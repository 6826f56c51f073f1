// The program's file dialog: Qt's own, opened at a size that shows its columns whole (within
// the screen), its columns fitted to every folder it lists, and the size the user gave it kept
// for the next time; it answers like QFileDialog's static functions.
#include "ui_components/file_dialog.h"

#include <functional>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>

#include "support/file_dialog_look.h"
#include "support/modal_driver.h"

namespace {

// Gives each test a scratch settings folder and a scratch folder to list. The listed folder holds
// one subfolder and two CSV files, which is the 3 that the tests pass to look_at_file_dialog().
class FileDialogTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings_dir_.isValid());
        ASSERT_TRUE(folder_.isValid());
        // The kept size and Qt's own memory of the dialog go to a scratch folder, not the
        // user's settings.
        for (auto format : {QSettings::NativeFormat, QSettings::IniFormat}) {
            // setPath() affects only QSettings objects made afterwards, so this has to come before
            // a test opens its first dialog.
            QSettings::setPath(format, QSettings::UserScope, settings_dir_.path());
        }
        ASSERT_TRUE(QDir(folder_.path()).mkdir(QStringLiteral("過去の試験")));
        for (const QString& name :
             {QStringLiteral("exam_results_S001.csv"), QStringLiteral("exam_results_S002.csv")}) {
            QFile file(path(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // Some content, so that the size column has a real figure to show.
            file.write(QByteArray(1500, 'x'));
        }
    }
    QString path(const QString& name) const { return folder_.filePath(name); }
    // The available area leaves out space taken by things such as a task bar, so it can be smaller
    // than the screen.
    static QSize available() {
        return QGuiApplication::primaryScreen()->availableGeometry().size();
    }
    // The names must match those the dialog stores under, or the tests would read and write a
    // different store. QSettings cannot be copied; returning it by value works because the object
    // is built directly in the caller.
    static QSettings settings() {
        return QSettings(QStringLiteral("ORVELIN"), QStringLiteral("ORVELIN"));
    }

    QTemporaryDir settings_dir_;
    QTemporaryDir folder_;
};

// One way of asking for a file, with the modes its dialog must have. ask returns a list for all of
// them, so that one loop can run the calls that give a single name and the one that gives several.
struct Kind {
    const char* name;
    std::function<QStringList(const QString& folder)> ask;
    QFileDialog::AcceptMode accept_mode;
    QFileDialog::FileMode file_mode;
};

// Saving takes any name because the file need not exist yet; the two ways of opening take existing
// files only.
const Kind KINDS[] = {
    {"save",
     [](const QString& folder) {
         return QStringList{FileDialog::ask_save_file_name(
             nullptr, QStringLiteral("CSV保存"), folder, QStringLiteral("CSV Files (*.csv)"))};
     },
     QFileDialog::AcceptSave, QFileDialog::AnyFile},
    {"open one",
     [](const QString& folder) {
         return QStringList{FileDialog::ask_open_file_name(
             nullptr, QStringLiteral("CSV保存"), folder, QStringLiteral("CSV Files (*.csv)"))};
     },
     QFileDialog::AcceptOpen, QFileDialog::ExistingFile},
    {"open several",
     [](const QString& folder) {
         return FileDialog::ask_open_file_names(nullptr, QStringLiteral("CSV保存"), folder,
                                                QStringLiteral("CSV Files (*.csv)"));
     },
     QFileDialog::AcceptOpen, QFileDialog::ExistingFiles},
};

TEST_F(FileDialogTest, EveryKindOpensAsQtsOwnDialogWithWholeColumnsWithinTheScreen) {
    for (const Kind& kind : KINDS) {
        SCOPED_TRACE(kind.name);
        FileDialogLook look;
        QString filter;
        QFileDialog::AcceptMode accept_mode{};
        QFileDialog::FileMode file_mode{};
        ModalDriver driver;
        // The step is queued before the question is asked, because the asking call blocks while
        // the modal dialog is open. The step also has to close the dialog, or that call would not
        // return. What it sees is copied into locals, which the checks read after the call has
        // returned.
        driver.then([&](QWidget* modal) {
            look = look_at_file_dialog(modal, 3);
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            filter = dialog->selectedNameFilter();
            accept_mode = dialog->acceptMode();
            file_mode = dialog->fileMode();
            dialog->reject();
        });
        // value(0) gives an empty string both for an empty list and for a list holding one empty
        // name, so one check covers cancelling in every kind.
        EXPECT_EQ(kind.ask(folder_.path()).value(0), QString());
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(driver.titles(), QStringList{QStringLiteral("CSV保存")});
        EXPECT_EQ(filter, QStringLiteral("CSV Files (*.csv)"));
        EXPECT_EQ(accept_mode, kind.accept_mode);
        EXPECT_EQ(file_mode, kind.file_mode);
        EXPECT_TRUE(look.own_dialog);
        // Qt's offscreen screen (800 x 600) is smaller than the dialog would like to be.
        EXPECT_EQ(look.size, FileDialog::DEFAULT_SIZE.boundedTo(available()));
        EXPECT_EQ(look.rows, 3);
        EXPECT_EQ(look.cut_columns, QStringList()) << "columns cut at " << look.size.width();
        EXPECT_FALSE(look.scrolls_sideways);
    }
}

TEST_F(FileDialogTest, ColumnsAreFittedAgainInEveryFolderTheUserGoesTo) {
    // A name longer than the whole view: its column must grow past the view's width.
    const QString inner = path(QStringLiteral("過去の試験"));
    QFile file(inner + QStringLiteral("/2024年度_前期_実技試験_第3回_学籍番号S123_追試験_再提出分_"
                                      "exam_results_S123_second_attempt_final.csv"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    FileDialogLook look;
    ModalDriver driver;
    driver.then([&](QWidget* modal) {
        // Looking at the outer folder first lets the dialog settle on its short names, so the
        // second look tests a new fitting and not the first one.
        look_at_file_dialog(modal, 3);
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->setDirectory(inner);
        look = look_at_file_dialog(modal, 1);
        dialog->reject();
    });
    FileDialog::ask_open_file_name(nullptr, QStringLiteral("試験設定ファイルを選択"),
                                   folder_.path(), QStringLiteral("CSV Files (*.csv)"));
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(look.rows, 1);
    EXPECT_EQ(look.cut_columns, QStringList());
}

// On Unix Qt takes the home folder from HOME, so pointing it at a folder with a long name puts
// that name in the list of places. It must be set before the dialog is built.
TEST_F(FileDialogTest, ThePlacesListShowsALongHomeFolderNameWhole) {
    QTemporaryDir parent;
    const QString home = parent.filePath(QStringLiteral("yamada_taro_実技試験用アカウント"));
    ASSERT_TRUE(QDir().mkpath(home));
    const QByteArray old_home = qgetenv("HOME");
    qputenv("HOME", home.toLocal8Bit());
    FileDialogLook look;
    ModalDriver driver;
    driver.then([&look](QWidget* modal) {
        look = look_at_file_dialog(modal, 3);
        static_cast<QDialog*>(modal)->reject();
    });
    FileDialog::ask_open_file_name(nullptr, QStringLiteral("試験設定ファイルを選択"),
                                   folder_.path(), QStringLiteral("CSV Files (*.csv)"));
    // The environment belongs to the whole process, so the old value goes back before the checks
    // and later tests do not see the scratch home.
    qputenv("HOME", old_home);
    EXPECT_TRUE(driver.finished());
    EXPECT_FALSE(look.places_cut);
    EXPECT_EQ(look.cut_columns, QStringList());
}

// The two steps answer the two dialogs opened by the loop, in order. The first resizes and
// cancels, so the size must be kept even when no file is chosen; the second only reads the size it
// was opened with.
TEST_F(FileDialogTest, TheSizeTheUserGivesItIsKeptForTheNextDialog) {
    QSize second;
    ModalDriver driver;
    driver
        .then([](QWidget* modal) {
            modal->resize(640, 420);
            static_cast<QDialog*>(modal)->reject();
        })
        .then([&second](QWidget* modal) {
            second = modal->size();
            static_cast<QDialog*>(modal)->reject();
        });
    for (int i = 0; i < 2; ++i) {
        FileDialog::ask_save_file_name(nullptr, QStringLiteral("設定ファイル保存"), folder_.path(),
                                       QStringLiteral("CSV Files (*.csv)"));
    }
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(second, QSize(640, 420));
    // Read through a new QSettings object, so this checks what was stored and not just what the
    // dialog remembers.
    EXPECT_EQ(settings().value(FileDialog::SIZE_KEY).toSize(), QSize(640, 420));
}

TEST_F(FileDialogTest, AKeptSizeLargerThanTheScreenIsShrunkOnlyForThisScreen) {
    // Kept on a larger screen: shown within this one, and still there for the larger one.
    settings().setValue(FileDialog::SIZE_KEY, QSize(3000, 2000));
    QSize shown;
    ModalDriver driver;
    driver.then([&shown](QWidget* modal) {
        shown = modal->size();
        static_cast<QDialog*>(modal)->reject();
    });
    FileDialog::ask_open_file_names(nullptr, QStringLiteral("成績ファイルを選択"), folder_.path(),
                                    QStringLiteral("CSV Files (*.csv)"));
    EXPECT_EQ(shown, available());
    // Closing the dialog must not store the reduced size: the user did not resize it, so 3000 x
    // 2000 has to survive.
    EXPECT_EQ(settings().value(FileDialog::SIZE_KEY).toSize(), QSize(3000, 2000));
}

TEST_F(FileDialogTest, AnswersWithWhatTheUserChoseAndNothingOnCancel) {
    const auto type_and_accept = [](const QString& text) {
        // The text is captured by value because the step runs later, when the parameter it came
        // from is gone.
        return [text](QWidget* modal) {
            // This is the object name of the name field in Qt's own dialog; a platform dialog has
            // no such child widget.
            auto* name = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(text);
            static_cast<QDialog*>(modal)->accept();  // QFileDialog hides accept()
        };
    };
    ModalDriver driver;
    // Three steps for the three calls below, in the same order: save, open several, then a
    // cancelled open. Several names are typed as Qt's dialog writes them, each in quotes with a
    // space between.
    driver.then(type_and_accept(QStringLiteral("new.csv")))
        .then(
            type_and_accept(QStringLiteral("\"exam_results_S001.csv\" \"exam_results_S002.csv\"")))
        .then([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    const QString filter = QStringLiteral("CSV Files (*.csv)");
    // The typed name replaces the suggested one, while the folder still comes from the suggested
    // path. The file need not exist, unlike the two opened next, which SetUp() made.
    EXPECT_EQ(FileDialog::ask_save_file_name(nullptr, QStringLiteral("CSV保存"),
                                             path(QStringLiteral("suggested.csv")), filter),
              path(QStringLiteral("new.csv")));
    EXPECT_EQ(FileDialog::ask_open_file_names(nullptr, QStringLiteral("成績ファイルを選択"),
                                              folder_.path(), filter),
              (QStringList{path(QStringLiteral("exam_results_S001.csv")),
                           path(QStringLiteral("exam_results_S002.csv"))}));
    EXPECT_EQ(FileDialog::ask_open_file_name(nullptr, QStringLiteral("試験設定ファイルを選択"),
                                             folder_.path(), filter),
              QString());
    EXPECT_TRUE(driver.finished());
}

}  // namespace
