// The shaft-length chooser that both setup dialogs share: one entry per
// length of AppConfig::NEEDLE_LENGTHS, named in millimetres and in the
// traditional units, carrying the length as item data, the default selected.
#pragma once

class QComboBox;
class QWidget;

QComboBox* make_needle_combo(QWidget* parent);

// The shaft length of the chooser's current entry, in millimetres.
int selected_needle_length(const QComboBox* combo);
