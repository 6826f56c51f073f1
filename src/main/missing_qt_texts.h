// Japanese for the texts of Qt's widgets that Qt's own Japanese catalogue lacks, above all the
// type column of the file dialog ("Folder"), whose texts moved to a context of their own in Qt 6
// and were not translated again. It answers only for those texts and stays silent for all
// others, so that it can sit behind Qt's catalogue without ever hiding one of its texts.
#pragma once

#include <QTranslator>

class MissingQtTexts : public QTranslator {
    Q_OBJECT
  public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* source_text,
                      const char* disambiguation = nullptr, int n = -1) const override;
    // An empty translator is skipped by QCoreApplication; this one has no file to load.
    bool isEmpty() const override { return false; }
};
