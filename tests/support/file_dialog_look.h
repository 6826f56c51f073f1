// What a file dialog of the program shows once it has listed its folder: its size, whether it
// is Qt's own dialog, the columns of its detail view that are narrower than what they hold,
// and the texts of the type column. Header-only; look_at_file_dialog is for a ModalDriver action,
// look_at_prompt drives one prompt itself.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QListView>
#include <QScreen>
#include <QScrollBar>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <QTreeView>

#include "support/modal_driver.h"
#include "ui_components/file_dialog.h"

struct FileDialogLook {
    QString title;
    QString filter;
    QSize size;
    bool own_dialog = false;
    int rows = 0;
    // Header titles of the columns narrower than their widest text or their title.
    QStringList cut_columns;
    bool scrolls_sideways = false;
    // The list of places beside the folder is narrower than its longest entry.
    bool places_cut = false;
    QStringList types;
};

inline QStringList cut_file_dialog_columns(QTreeView& view) {
    QStringList cut;
    const QHeaderView* header = view.header();
    for (int column = 0; column < header->count(); ++column) {
        if (header->isSectionHidden(column)) continue;
        // QTreeView hides this behind protected access; the base class offers it.
        const int content = static_cast<QAbstractItemView&>(view).sizeHintForColumn(column);
        if (header->sectionSize(column) < std::max(content, header->sectionSizeHint(column))) {
            cut << view.model()->headerData(column, Qt::Horizontal).toString();
        }
    }
    return cut;
}

// Waits (up to `timeout`) until the dialog lists at least `rows` entries and its columns are
// whole, then reads it; a dialog that never gets there is read as it is at the timeout.
inline FileDialogLook look_at_file_dialog(
    QWidget* modal, int rows, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    FileDialogLook look;
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr) return look;
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (view == nullptr) return look;
    const auto listed = [&] { return view->model()->rowCount(view->rootIndex()); };
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeout.count() &&
           (listed() < rows || !cut_file_dialog_columns(*view).isEmpty())) {
        QEventLoop pause;
        QTimer::singleShot(20, &pause, &QEventLoop::quit);
        pause.exec();
    }
    look.title = dialog->windowTitle();
    look.filter = dialog->selectedNameFilter();
    look.size = dialog->size();
    look.own_dialog = dialog->testOption(QFileDialog::DontUseNativeDialog);
    look.rows = listed();
    look.cut_columns = cut_file_dialog_columns(*view);
    look.scrolls_sideways = view->horizontalScrollBar()->isVisible();
    if (auto* places = dialog->findChild<QListView*>(QStringLiteral("sidebar"))) {
        look.places_cut = places->viewport()->width() < places->sizeHintForColumn(0);
    }
    for (int row = 0; row < look.rows; ++row) {
        look.types << view->model()->index(row, 2, view->rootIndex()).data().toString();
    }
    return look;
}

// Calls `ask`, which opens one file dialog, reads that dialog once `rows` entries are listed and
// cancels it.
inline FileDialogLook look_at_prompt(const std::function<void()>& ask, int rows) {
    FileDialogLook look;
    ModalDriver driver;
    driver.then([&look, rows](QWidget* modal) {
        look = look_at_file_dialog(modal, rows);
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    });
    ask();
    return look;
}

// What every file prompt of the program shows: Qt's own dialog with the given title and filter,
// opened at its size for this screen, its columns and places whole.
inline void expect_program_file_dialog(const FileDialogLook& look, const QString& title,
                                       const QString& filter) {
    EXPECT_EQ(look.title, title);
    EXPECT_EQ(look.filter, filter);
    EXPECT_TRUE(look.own_dialog);
    EXPECT_EQ(look.size, FileDialog::DEFAULT_SIZE.boundedTo(
                             QGuiApplication::primaryScreen()->availableGeometry().size()));
    EXPECT_EQ(look.cut_columns, QStringList());
    EXPECT_FALSE(look.places_cut);
}
