#include "ui_components/file_dialog.h"

#include <algorithm>

#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QListView>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>

namespace {

QSettings user_settings() {
    return QSettings(QStringLiteral("ORVELIN"), QStringLiteral("ORVELIN"));
}

QSize available_size(const QWidget& dialog) {
    const QScreen* screen = dialog.screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry().size() : FileDialog::DEFAULT_SIZE;
}

}  // namespace

QSize FileDialog::start_size(const QSize& kept, const QSize& available) {
    const QSize wanted = kept.isValid() && !kept.isEmpty() ? kept : DEFAULT_SIZE;
    return available.isValid() && !available.isEmpty() ? wanted.boundedTo(available) : wanted;
}

QString FileDialog::ask_save_file_name(QWidget* parent, const QString& caption,
                                       const QString& start, const QString& filter) {
    QFileDialog dialog(parent, caption, start, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    return _run(dialog).value(0);
}

QString FileDialog::ask_open_file_name(QWidget* parent, const QString& caption,
                                       const QString& start, const QString& filter) {
    QFileDialog dialog(parent, caption, start, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return _run(dialog).value(0);
}

QStringList FileDialog::ask_open_file_names(QWidget* parent, const QString& caption,
                                            const QString& start, const QString& filter) {
    QFileDialog dialog(parent, caption, start, filter);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    return _run(dialog);
}

QStringList FileDialog::_run(QFileDialog& dialog) {
    // The desktop's own dialog can be neither sized nor read by the program, and it would speak
    // the desktop's language rather than the program's.
    dialog.setOption(QFileDialog::DontUseNativeDialog);

    dialog.resize(start_size(user_settings().value(SIZE_KEY).toSize(), available_size(dialog)));
    const QSize opened_at = dialog.size();

    // The model lists a folder on a thread of its own; the columns can only be fitted once the
    // rows are there, and again for every folder the user goes to.
    if (auto* model = dialog.findChild<QFileSystemModel*>()) {
        QFileDialog* shown = &dialog;
        QObject::connect(model, &QFileSystemModel::directoryLoaded, shown, [shown] {
            QTimer::singleShot(0, shown, [shown] { _fit_columns(*shown); });
        });
    }
    _fit_columns(dialog);
    _fit_places(dialog);

    const bool accepted = dialog.exec() == QDialog::Accepted;
    // Only a size the user chose is kept: one that merely came from the screen's limit would
    // otherwise shrink the dialog for good on a larger screen later.
    if (dialog.size() != opened_at && !dialog.isMaximized() && !dialog.isFullScreen()) {
        user_settings().setValue(SIZE_KEY, dialog.size());
    }
    return accepted ? dialog.selectedFiles() : QStringList();
}

void FileDialog::_fit_columns(QFileDialog& dialog) {
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (view == nullptr) return;
    QHeaderView* header = view->header();
    int others = 0;
    for (int column = 1; column < header->count(); ++column) {
        view->resizeColumnToContents(column);
        if (!header->isSectionHidden(column)) others += header->sectionSize(column);
    }
    // The name takes what the other columns leave, but never less than its longest name.
    view->resizeColumnToContents(0);
    const int left_over = view->viewport()->width() - others;
    header->resizeSection(0, std::max(header->sectionSize(0), left_over));
}

void FileDialog::_fit_places(QFileDialog& dialog) {
    auto* places = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
    auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"));
    if (places == nullptr || splitter == nullptr || splitter->count() != 2) return;
    // Qt gives the places list the width of its first entry (or the one it had last time); the
    // home folder's name is often longer than "コンピュータ".
    const int needed = places->sizeHintForColumn(0) + 2 * places->frameWidth();
    QList<int> sizes = splitter->sizes();
    if (sizes[0] >= needed) return;
    const int total = sizes[0] + sizes[1];
    sizes = {needed, std::max(total - needed, 0)};
    splitter->setSizes(sizes);
}
