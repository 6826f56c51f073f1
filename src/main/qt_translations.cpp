#include "main/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "main/missing_qt_texts.h"

QString qt_translations_dir() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

QTranslator* install_qt_translations(QCoreApplication* app, const QLocale& locale,
                                     const QString& folder) {
    // qtbase holds every text the widgets use; "qt" is the meta catalogue that
    // pulls in qtbase and the other modules, kept as a fallback for packagings
    // that ship only that one.
    for (const char* catalogue : {"qtbase", "qt"}) {
        auto* translator = new QTranslator(app);
        if (!translator->load(locale, QString::fromLatin1(catalogue), QStringLiteral("_"),
                              folder)) {
            delete translator;
            continue;
        }
        // The last translator installed is asked first, so the program's own texts go in
        // before the catalogue: a later Qt that translates one of them keeps its own word.
        // Without Qt's catalogue Qt stays English, and so do these few texts. As a child of
        // the catalogue's translator, it leaves the application together with it.
        if (locale.language() == QLocale::Japanese) {
            QCoreApplication::installTranslator(new MissingQtTexts(translator));
        }
        if (QCoreApplication::installTranslator(translator)) return translator;
        delete translator;
    }
    return nullptr;
}
