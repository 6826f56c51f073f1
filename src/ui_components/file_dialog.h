// The one way the program asks for a file: Qt's own file dialog (never the desktop's), opened at
// a size where the detail view's name, size, type and date show whole at the application's font,
// its columns fitted to what they list, and reopened at the size the user last gave it. Every
// prompt of the program goes through here, so that all of them look and read the same.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

class FileDialog {
  public:
    FileDialog() = delete;

    // Wide enough for the places list and the four columns of a folder of results files.
    static constexpr QSize DEFAULT_SIZE{900, 560};
    // Where the size the user gave the dialog is kept, in the settings of organisation and
    // application "ORVELIN" (the file the application's other choices live in).
    static inline const QString SIZE_KEY = QStringLiteral("file_dialog/size");

    // Like QFileDialog's static functions of the same purpose: `start` is a folder or a file
    // name to begin with, and the answer is empty when the user cancels.
    static QString ask_save_file_name(QWidget* parent, const QString& caption, const QString& start,
                                      const QString& filter);
    static QString ask_open_file_name(QWidget* parent, const QString& caption, const QString& start,
                                      const QString& filter);
    static QStringList ask_open_file_names(QWidget* parent, const QString& caption,
                                           const QString& start, const QString& filter);

    // The size to open at: the kept size when there is one, else DEFAULT_SIZE, never larger
    // than `available` (the screen's free area).
    static QSize start_size(const QSize& kept, const QSize& available);

  private:
    static QStringList _run(QFileDialog& dialog);
    static void _fit_columns(QFileDialog& dialog);
    static void _fit_places(QFileDialog& dialog);
};
