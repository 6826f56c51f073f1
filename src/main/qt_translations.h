// Qt's own texts (standard buttons, the file dialog, its questions and
// messages) in Japanese, so that they match the rest of the interface. Debian
// ships them in qt6-translations-l10n; without that package Qt stays English
// and the application works as before. The few texts that catalogue lacks come
// from the program's own MissingQtTexts.
#pragma once

#include <QLocale>
#include <QString>

class QCoreApplication;
class QTranslator;

// Folder where this Qt installation keeps its translation catalogues.
QString qt_translations_dir();

// Installs Qt's catalogue for `locale` from `folder` on `app`, with
// MissingQtTexts behind it for Japanese, and returns the catalogue's
// translator, owned by `app` (deleting it removes both); null when no
// catalogue could be loaded. The interface is Japanese whatever the system's
// language, hence the default.
QTranslator* install_qt_translations(QCoreApplication* app,
                                     const QLocale& locale = QLocale(QLocale::Japanese,
                                                                     QLocale::Japan),
                                     const QString& folder = qt_translations_dir());
