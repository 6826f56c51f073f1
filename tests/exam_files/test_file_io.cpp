// A failed file operation is described in the system's language: with a Japanese locale the
// reasons read in Japanese, including those Qt words in English by itself.
#include "exam_files/file_io.h"

#include <clocale>
#include <cstdlib>
#include <string>
#include <system_error>

#include <gtest/gtest.h>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Builds ja_JP.UTF-8 in a scratch folder (the machine need not have it) and makes it the
// locale of the C library's messages for as long as it lives.
class JapaneseMessages {
  public:
    JapaneseMessages() {
        const QString localedef = QStandardPaths::findExecutable(QStringLiteral("localedef"));
        if (localedef.isEmpty() || !folder_.isValid()) return;
        QProcess build;
        build.start(localedef,
                    {QStringLiteral("-i"), QStringLiteral("ja_JP"), QStringLiteral("-f"),
                     QStringLiteral("UTF-8"), folder_.filePath(QStringLiteral("ja_JP.UTF-8"))});
        if (!build.waitForFinished(60000) || build.exitCode() != 0) return;
        const char* before = std::setlocale(LC_MESSAGES, nullptr);
        previous_ = before != nullptr ? before : "C";
        setenv("LOCPATH", folder_.path().toLocal8Bit().constData(), 1);
        active_ = std::setlocale(LC_MESSAGES, "ja_JP.UTF-8") != nullptr;
    }
    ~JapaneseMessages() {
        std::setlocale(LC_MESSAGES, previous_.c_str());
        unsetenv("LOCPATH");
    }
    bool active() const { return active_; }

  private:
    QTemporaryDir folder_;
    std::string previous_ = "C";
    bool active_ = false;
};

TEST(FileIo, ReasonsReadInTheSystemsLanguageEvenWhereQtWordsThemInEnglish) {
    const JapaneseMessages japanese;
    const std::string english_missing = "No such file or directory";
    if (!japanese.active() || std::generic_category().message(ENOENT) == english_missing) {
        GTEST_SKIP() << "no Japanese messages of the C library here (Debian: locales, libc-l10n)";
    }
    QTemporaryDir dir;
    // A folder that is not there: Qt words ENOENT itself.
    QFile missing(dir.filePath(QStringLiteral("gone/results.csv")));
    ASSERT_FALSE(missing.open(QIODevice::WriteOnly));
    ASSERT_EQ(missing.errorString().toStdString(), english_missing);
    // A folder where the file should be: the C library's EISDIR.
    QFile folder(dir.path());
    ASSERT_FALSE(folder.open(QIODevice::WriteOnly));

    EXPECT_EQ(FileIo::error_text(missing, missing.fileName()).toStdString(),
              std::generic_category().message(ENOENT));
    EXPECT_EQ(FileIo::error_text(folder, dir.path()).toStdString(),
              std::generic_category().message(EISDIR));
}

}  // namespace
