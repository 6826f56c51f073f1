// Qt's own texts follow the Japanese interface once its translations are
// installed, the program's own fill what Qt's catalogue lacks, and their
// absence leaves the application working in English.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAbstractFileIconProvider>
#include <QDir>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>

#include "main/qt_translations.h"
#include "support/file_dialog_look.h"
#include "support/modal_driver.h"
#include "ui_components/file_dialog.h"

namespace {

// The question box's standard buttons, as shown (mnemonics included).
QStringList question_buttons() {
    QMessageBox box(QMessageBox::Question, QStringLiteral("確認"),
                    QStringLiteral("試験結果をCSV出力しますか？"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    return {box.button(QMessageBox::Yes)->text(), box.button(QMessageBox::No)->text(),
            box.button(QMessageBox::Cancel)->text()};
}

// The file dialog's type column for a folder and for the root of the file system.
QStringList folder_and_drive_types(const QString& folder) {
    const QAbstractFileIconProvider icons;
    return {icons.type(QFileInfo(folder)), icons.type(QFileInfo(QStringLiteral("/")))};
}

bool japanese_catalogue_installed() {
    const QDir folder(qt_translations_dir());
    return folder.exists(QStringLiteral("qtbase_ja.qm")) ||
           folder.exists(QStringLiteral("qt_ja.qm"));
}

// Removes the translator again, so the other tests keep Qt's English texts.
struct Uninstall {
    QTranslator* translator;
    ~Uninstall() {
        if (translator == nullptr) return;
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
};

TEST(QtTranslations, QuestionBoxesShowJapaneseStandardButtons) {
    if (!japanese_catalogue_installed()) {
        GTEST_SKIP() << "Qt's Japanese translations are not installed in "
                     << qt_translations_dir().toStdString()
                     << " (Debian package qt6-translations-l10n)";
    }
    const QStringList english = question_buttons();

    const Uninstall installed{install_qt_translations(QCoreApplication::instance())};
    ASSERT_NE(installed.translator, nullptr);
    EXPECT_EQ(question_buttons(),
              (QStringList{QStringLiteral("はい(&Y)"), QStringLiteral("いいえ(&N)"),
                           QStringLiteral("キャンセル")}))
        << "English was: " << english.join(u' ').toStdString();
}

// Qt 6 moved the file dialog's "Folder" and "Drive" to a context that its
// Japanese catalogue never translated; the program's own texts fill the gap,
// and leave together with the catalogue.
TEST(QtTranslations, FileDialogsNameFoldersInJapaneseToo) {
    if (!japanese_catalogue_installed()) GTEST_SKIP() << "no Japanese catalogue of Qt";
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("過去の試験")));
    FileDialogLook look;
    {
        const Uninstall installed{install_qt_translations(QCoreApplication::instance())};
        ASSERT_NE(installed.translator, nullptr);
        EXPECT_EQ(folder_and_drive_types(folder.path()),
                  (QStringList{QStringLiteral("フォルダー"), QStringLiteral("ドライブ")}));

        ModalDriver driver;
        driver.then([&look](QWidget* modal) {
            look = look_at_file_dialog(modal, 1);
            static_cast<QDialog*>(modal)->reject();
        });
        FileDialog::ask_open_file_name(nullptr, QStringLiteral("試験設定ファイルを選択"),
                                       folder.path(), QStringLiteral("CSV Files (*.csv)"));
        EXPECT_TRUE(driver.finished());
    }
    EXPECT_EQ(look.types, QStringList{QStringLiteral("フォルダー")});
    EXPECT_EQ(look.cut_columns, QStringList());
    EXPECT_EQ(folder_and_drive_types(folder.path()),
              (QStringList{QStringLiteral("Folder"), QStringLiteral("Drive")}));
}

TEST(QtTranslations, WithoutTheCataloguesQtStaysEnglish) {
    QTemporaryDir empty;
    const Uninstall installed{install_qt_translations(
        QCoreApplication::instance(), QLocale(QLocale::Japanese, QLocale::Japan), empty.path())};
    EXPECT_EQ(installed.translator, nullptr);
    EXPECT_EQ(question_buttons(), (QStringList{QStringLiteral("&Yes"), QStringLiteral("&No"),
                                               QStringLiteral("Cancel")}));
    // Nor do the program's own few texts come alone into an English dialog.
    EXPECT_EQ(folder_and_drive_types(empty.path()),
              (QStringList{QStringLiteral("Folder"), QStringLiteral("Drive")}));
}

}  // namespace
