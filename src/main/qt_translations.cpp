#include "main/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

QString qt_translations_dir() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

QTranslator* install_qt_translations(QCoreApplication* app, const QLocale& locale,
                                     const QString& folder) {
    // qtbase holds every text the widgets use; "qt" is the meta catalogue that
    // pulls in qtbase and the other modules, kept as a fallback for packagings
    // that ship only that one.
    for (const char* catalogue : {"qtbase", "qt"}) {
        auto* translator = new QTranslator(app);
        if (translator->load(locale, QString::fromLatin1(catalogue), QStringLiteral("_"), folder) &&
            QCoreApplication::installTranslator(translator)) {
            return translator;
        }
        delete translator;
    }
    return nullptr;
}
