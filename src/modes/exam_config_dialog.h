// The examiner's editor for exam configuration files: exam name, needle length, pass
// tolerances, order of the items and up to ten items (target depth and angle), saved as the
// CSV file that the exam setup dialog reads.
#pragma once

#include <functional>

#include <QDialog>
#include <QString>

#include "exam_files/exam_config_file.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSpinBox;
class QTableWidget;

class ExamConfigDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int MAX_ITEMS = 10;

    // Asks where to save: (parent, caption, suggested file name, filter) to the chosen path,
    // or an empty text when the user cancelled.
    using SaveFilePrompt = std::function<QString(QWidget* parent, const QString& caption,
                                                 const QString& suggested, const QString& filter)>;

    // The program's save dialog (FileDialog).
    static SaveFilePrompt default_save_prompt();

    explicit ExamConfigDialog(QWidget* parent = nullptr,
                              SaveFilePrompt save_prompt = default_save_prompt());

    // Appends an item row (depth 10, angle 90); refused with the "上限" box at MAX_ITEMS rows.
    void add_item_row();
    // Removes the table's current row, if there is one, and renumbers the rest.
    void remove_selected_row();
    void update_item_numbers();
    // Tells the user what is missing or wrong before anything is asked or written.
    bool validate();
    // Validates, asks for the file, writes it; accepts the dialog only after a successful save.
    void save_config();

    // What save_config writes for the values entered now.
    ExamConfigFile::Draft draft() const;

    QLineEdit* exam_name_input() const { return exam_name_input_; }
    QComboBox* needle_combo() const { return needle_combo_; }
    QSpinBox* tolerance_depth_spin() const { return tolerance_depth_spin_; }
    QSpinBox* tolerance_angle_spin() const { return tolerance_angle_spin_; }
    QRadioButton* sequential_radio() const { return sequential_radio_; }
    QRadioButton* random_radio() const { return random_radio_; }
    QButtonGroup* order_buttons() const { return order_buttons_; }
    QTableWidget* items_table() const { return items_table_; }
    QPushButton* add_item_btn() const { return add_item_btn_; }
    QPushButton* remove_item_btn() const { return remove_item_btn_; }
    QPushButton* save_btn() const { return save_btn_; }
    QPushButton* cancel_btn() const { return cancel_btn_; }

    // The spin boxes of an item row (columns 2 and 3).
    QSpinBox* depth_spin(int row) const;
    QSpinBox* angle_spin(int row) const;

  private:
    void setup_ui();
    QWidget* _make_basic_group();
    QWidget* _make_criteria_group();
    QWidget* _make_order_group();
    QWidget* _make_items_group();
    QSpinBox* _spin_at(int row, int column) const;
    // Names a row's spin boxes after the row's number, for screen readers.
    void _name_row_fields(int row);
    // Makes the table exactly as tall as its header and rows.
    void _fit_table_to_rows();
    // Tab walks the rows' fields in table order, then the buttons below.
    void _order_tab_stops();

    SaveFilePrompt save_prompt_;

    QScrollArea* scroll_area_ = nullptr;
    QLineEdit* exam_name_input_ = nullptr;
    QComboBox* needle_combo_ = nullptr;
    QSpinBox* tolerance_depth_spin_ = nullptr;
    QSpinBox* tolerance_angle_spin_ = nullptr;
    QRadioButton* sequential_radio_ = nullptr;
    QRadioButton* random_radio_ = nullptr;
    QButtonGroup* order_buttons_ = nullptr;
    QTableWidget* items_table_ = nullptr;
    QPushButton* add_item_btn_ = nullptr;
    QPushButton* remove_item_btn_ = nullptr;
    QPushButton* save_btn_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;
};
