// Qt's own texts follow the Japanese interface once its translations are
// installed, and their absence leaves the application working in English.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTranslator>

#include "main/qt_translations.h"

namespace {

// The question box's standard buttons, as shown (mnemonics included).
QStringList question_buttons() {
    QMessageBox box(QMessageBox::Question, QStringLiteral("確認"),
                    QStringLiteral("試験結果をCSV出力しますか？"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    return {box.button(QMessageBox::Yes)->text(), box.button(QMessageBox::No)->text(),
            box.button(QMessageBox::Cancel)->text()};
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
    const QDir folder(qt_translations_dir());
    if (!folder.exists(QStringLiteral("qtbase_ja.qm")) &&
        !folder.exists(QStringLiteral("qt_ja.qm"))) {
        GTEST_SKIP() << "Qt's Japanese translations are not installed in "
                     << folder.path().toStdString() << " (Debian package qt6-translations-l10n)";
    }
    const QStringList english = question_buttons();

    const Uninstall installed{install_qt_translations(QCoreApplication::instance())};
    ASSERT_NE(installed.translator, nullptr);
    EXPECT_EQ(question_buttons(),
              (QStringList{QStringLiteral("はい(&Y)"), QStringLiteral("いいえ(&N)"),
                           QStringLiteral("キャンセル")}))
        << "English was: " << english.join(u' ').toStdString();
}

TEST(QtTranslations, WithoutTheCataloguesQtStaysEnglish) {
    QTemporaryDir empty;
    const Uninstall installed{install_qt_translations(
        QCoreApplication::instance(), QLocale(QLocale::Japanese, QLocale::Japan), empty.path())};
    EXPECT_EQ(installed.translator, nullptr);
    EXPECT_EQ(question_buttons(), (QStringList{QStringLiteral("&Yes"), QStringLiteral("&No"),
                                               QStringLiteral("Cancel")}));
}

}  // namespace
