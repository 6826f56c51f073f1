// Parts the practice and test setup dialogs share. The shaft-length chooser
// has one entry per length of AppConfig::NEEDLE_LENGTHS, named in millimetres
// and in the traditional units, carrying the length as item data, the
// default selected.
#pragma once

class QBoxLayout;
class QComboBox;
class QDialog;
class QPushButton;
class QWidget;

QComboBox* make_needle_combo(QWidget* parent);

// The shaft length of the chooser's current entry, in millimetres.
int selected_needle_length(const QComboBox* combo);

// The row that closes both setup dialogs: "キャンセル" on the left rejects,
// "開始" on the right (the default button) accepts.
void add_cancel_start_row(QDialog* dialog, QBoxLayout* layout, QPushButton*& cancel_btn,
                          QPushButton*& start_btn);
