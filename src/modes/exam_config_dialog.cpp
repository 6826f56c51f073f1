/*
 * Builds a form for an exam's settings, checks what was entered and writes it to a CSV file. The
 * input widgets themselves hold the state: nothing is copied out of them until draft() reads them
 * all at once during a save. Item rows live only in the table, so adding or removing one also
 * updates the shown numbers, the accessible names and the table height, which depend on the row
 * count. Saving runs in a fixed order: check, collect, ask for a path, write, report, close. Each
 * step that fails or is cancelled leaves the dialog open with its entries intact.
 */
#include "modes/exam_config_dialog.h"

#include <array>
#include <utility>

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "main/app_config.h"
#include "ui_components/file_dialog.h"

namespace {

// The text is only shown in the combo box; the length travels with it as item data and is the part
// that draft() reads, so a label can be reworded without changing what is saved.
struct NeedleEntry {
    const char16_t* text;
    int length;
};

// The lengths as they are known at the practice bench, in millimetres and traditional units.
const std::array<NeedleEntry, 4> NEEDLE_ENTRIES = {{
    {u"30mm - 1寸", 30},
    {u"40mm - 1寸3分", 40},
    {u"50mm - 1寸6分", 50},
    {u"60mm - 2寸", 60},
}};

// Leaves room around the spin boxes, whose minimum height is 35.
constexpr int ROW_HEIGHT = 50;
// These positions must match the order of the header labels set in _make_items_group.
constexpr int NUMBER_COLUMN = 0;
constexpr int DEPTH_COLUMN = 1;
constexpr int ANGLE_COLUMN = 2;

// The range is set before the value because setValue clamps to the range in force. The step of 5
// applies to the arrows and the wheel only; a typed 12 is accepted as it is. The box has no parent
// here and belongs to the table once setCellWidget takes it.
QSpinBox* make_item_spin(int minimum, int maximum, int value) {
    auto* spin = new QSpinBox();
    spin->setRange(minimum, maximum);
    spin->setValue(value);
    spin->setSingleStep(5);
    spin->setMinimumSize(80, 35);
    return spin;
}

// The suggestion is a bare file name; a slash in the exam name would turn it into a folder.
QString suggested_file_name(const QString& exam_name) {
    // For example, "A/B" becomes "A_B_config.csv".
    QString name = exam_name + QStringLiteral("_config.csv");
    name.replace(u'/', u'_');
    return name;
}

}  // namespace

// Returns the prompt as a callable that the constructor stores, so a caller can pass another one
// and run save_config without this file dialog.
ExamConfigDialog::SaveFilePrompt ExamConfigDialog::default_save_prompt() {
    return [](QWidget* parent, const QString& caption, const QString& suggested,
              const QString& filter) {
        return FileDialog::ask_save_file_name(parent, caption, suggested, filter);
    };
}

ExamConfigDialog::ExamConfigDialog(QWidget* parent, SaveFilePrompt save_prompt)
    : QDialog(parent), save_prompt_(std::move(save_prompt)) {
    setWindowTitle(QStringLiteral("試験設定ファイル作成"));
    if (parent != nullptr) {
        // A parent of 1600 x 1000 gives 800 x 950. The minimum size set below still wins: a parent
        // 1000 wide would give 500, which is raised to 600.
        resize(static_cast<int>(parent->width() * 0.5), static_cast<int>(parent->height() * 0.95));
    } else {
        resize(1200, 800);
    }
    setMinimumSize(600, 700);
    setup_ui();
}

// The order matters: _make_items_group creates the add and remove buttons that are configured
// further down, and the first rows can be added only when all four buttons exist.
void ExamConfigDialog::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(15);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* scroll = new QScrollArea(this);
    scroll_area_ = scroll;
    // Lets the form follow the width of the scroll area instead of keeping its own size.
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { border: none; }"));
    auto* content = new QWidget();
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setSpacing(15);
    content_layout->addWidget(_make_basic_group());
    content_layout->addWidget(_make_criteria_group());
    content_layout->addWidget(_make_order_group());
    content_layout->addWidget(_make_items_group());
    content_layout->addStretch();
    scroll->setWidget(content);
    layout->addWidget(scroll);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    cancel_btn_ = new QPushButton(QStringLiteral("キャンセル"), this);
    save_btn_ = new QPushButton(QStringLiteral("保存"), this);
    // Enter in a field must not add or remove rows; it saves, which still asks for the file.
    add_item_btn_->setAutoDefault(false);
    remove_item_btn_->setAutoDefault(false);
    save_btn_->setDefault(true);
    buttons->addWidget(cancel_btn_);
    buttons->addWidget(save_btn_);
    layout->addLayout(buttons);

    connect(cancel_btn_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_btn_, &QPushButton::clicked, this, &ExamConfigDialog::save_config);

    // Must stay after the buttons and the scroll area are in place: add_item_row chains the tab
    // order through cancel_btn_ and save_btn_, and setTabOrder needs its widgets to be in the same
    // window.
    for (int i = 0; i < 3; ++i) {
        add_item_row();
    }
}

QWidget* ExamConfigDialog::_make_basic_group() {
    auto* group = new QGroupBox(QStringLiteral("基本設定"));
    auto* form = new QFormLayout(group);
    exam_name_input_ = new QLineEdit(group);
    exam_name_input_->setPlaceholderText(QStringLiteral("例: 2025年度前期実技試験"));
    exam_name_input_->setAccessibleName(QStringLiteral("試験名"));
    form->addRow(QStringLiteral("試験名:"), exam_name_input_);

    needle_combo_ = new QComboBox(group);
    for (const NeedleEntry& entry : NEEDLE_ENTRIES) {
        needle_combo_->addItem(QString::fromUtf16(entry.text), entry.length);
    }
    // The default must be one of the listed lengths. Otherwise findData returns -1, which clears
    // the selection, and draft() would read a length of 0.
    needle_combo_->setCurrentIndex(needle_combo_->findData(AppConfig::DEFAULT_NEEDLE_LENGTH));
    // Screen readers on Linux would otherwise announce only the chosen entry.
    needle_combo_->setAccessibleName(QStringLiteral("鍼体長"));
    form->addRow(QStringLiteral("鍼体長:"), needle_combo_);
    return group;
}

QWidget* ExamConfigDialog::_make_criteria_group() {
    auto* group = new QGroupBox(QStringLiteral("合格基準"));
    auto* row = new QHBoxLayout(group);
    row->addWidget(new QLabel(QStringLiteral("深さ誤差:"), group));
    tolerance_depth_spin_ = new QSpinBox(group);
    tolerance_depth_spin_->setRange(1, 20);
    tolerance_depth_spin_->setValue(5);
    tolerance_depth_spin_->setMinimumWidth(70);
    tolerance_depth_spin_->setAccessibleName(QStringLiteral("深さ誤差（mm 以内）"));
    row->addWidget(tolerance_depth_spin_);
    row->addWidget(new QLabel(QStringLiteral("mm 以内"), group));
    row->addSpacing(30);
    row->addWidget(new QLabel(QStringLiteral("角度誤差:"), group));
    tolerance_angle_spin_ = new QSpinBox(group);
    tolerance_angle_spin_->setRange(1, 30);
    tolerance_angle_spin_->setValue(5);
    tolerance_angle_spin_->setMinimumWidth(70);
    tolerance_angle_spin_->setAccessibleName(QStringLiteral("角度誤差（° 以内）"));
    row->addWidget(tolerance_angle_spin_);
    row->addWidget(new QLabel(QStringLiteral("° 以内"), group));
    row->addStretch();
    return group;
}

QWidget* ExamConfigDialog::_make_order_group() {
    auto* group = new QGroupBox(QStringLiteral("出題方式"));
    auto* row = new QHBoxLayout(group);
    sequential_radio_ = new QRadioButton(QStringLiteral("順番に出題"), group);
    random_radio_ = new QRadioButton(QStringLiteral("ランダムで出題"), group);
    sequential_radio_->setChecked(true);
    // The group is exclusive, so exactly one order is chosen once the sequential button is checked
    // above; draft() can therefore derive the random order from that button alone.
    order_buttons_ = new QButtonGroup(this);
    order_buttons_->setExclusive(true);
    order_buttons_->addButton(sequential_radio_, 0);
    order_buttons_->addButton(random_radio_, 1);
    row->addWidget(sequential_radio_);
    row->addWidget(random_radio_);
    row->addStretch();
    return group;
}

QWidget* ExamConfigDialog::_make_items_group() {
    auto* group = new QGroupBox(QStringLiteral("試験項目（最大10問）"));
    auto* column = new QVBoxLayout(group);
    // Starts without rows; add_item_row fills the three columns.
    items_table_ = new QTableWidget(0, 3, group);
    items_table_->setHorizontalHeaderLabels(
        {QStringLiteral("項目"), QStringLiteral("深度 (mm)"), QStringLiteral("角度 (°)")});
    items_table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    items_table_->setAccessibleName(QStringLiteral("試験項目"));
    // The "項目" column already numbers the rows.
    items_table_->verticalHeader()->hide();
    // The table grows with its rows (_fit_table_to_rows) and never scrolls on its own; Tab walks
    // its spin boxes instead of its cells.
    items_table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    items_table_->setTabKeyNavigation(false);
    column->addWidget(items_table_);

    auto* buttons = new QHBoxLayout();
    add_item_btn_ = new QPushButton(QStringLiteral("＋ 項目追加"), group);
    remove_item_btn_ = new QPushButton(QStringLiteral("－ 選択削除"), group);
    buttons->addWidget(add_item_btn_);
    buttons->addWidget(remove_item_btn_);
    buttons->addStretch();
    column->addLayout(buttons);

    connect(add_item_btn_, &QPushButton::clicked, this, &ExamConfigDialog::add_item_row);
    connect(remove_item_btn_, &QPushButton::clicked, this, &ExamConfigDialog::remove_selected_row);
    return group;
}

// Appends at the end, so existing rows keep their numbers. The limit is checked before anything is
// created, and a refused call leaves the table unchanged.
void ExamConfigDialog::add_item_row() {
    if (items_table_->rowCount() >= MAX_ITEMS) {
        QMessageBox::warning(this, QStringLiteral("上限"),
                             QStringLiteral("項目は最大10問までです"));
        return;
    }
    const int row = items_table_->rowCount();
    items_table_->insertRow(row);
    items_table_->setRowHeight(row, ROW_HEIGHT);

    auto* number = new QTableWidgetItem(QString::number(row + 1));
    // Clears only the editable flag; the cell can still be selected, which gives
    // remove_selected_row its current row.
    number->setFlags(number->flags() & ~Qt::ItemIsEditable);
    number->setTextAlignment(Qt::AlignCenter);
    items_table_->setItem(row, NUMBER_COLUMN, number);

    auto* depth = make_item_spin(5, 50, 10);
    auto* angle = make_item_spin(25, 90, 90);
    items_table_->setCellWidget(row, DEPTH_COLUMN, depth);
    items_table_->setCellWidget(row, ANGLE_COLUMN, angle);
    // Names and tab order look the spin boxes up through the table, so both steps must follow
    // setCellWidget.
    _name_row_fields(row);
    _fit_table_to_rows();
    _order_tab_stops();
    // A small window scrolls the whole form; the new row is placed only once the layout has run.
    QTimer::singleShot(0, this, [this, angle = QPointer<QSpinBox>(angle)] {
        // The pointer is null if the row was removed before the timer fired; with the dialog as
        // context, the call is dropped when the dialog is gone.
        if (angle != nullptr) scroll_area_->ensureWidgetVisible(angle);
    });
}

// Row indexes start at 0 and the spoken numbers at 1, matching the first column. A cell without a
// spin box is skipped.
void ExamConfigDialog::_name_row_fields(int row) {
    const QString number = QString::number(row + 1);
    if (QSpinBox* depth = depth_spin(row)) {
        depth->setAccessibleName(QStringLiteral("項目%1 深度 (mm)").arg(number));
    }
    if (QSpinBox* angle = angle_spin(row)) {
        angle->setAccessibleName(QStringLiteral("項目%1 角度 (°)").arg(number));
    }
}

void ExamConfigDialog::_fit_table_to_rows() {
    // Sums the frame, the header and the rows: three rows of 50 add 150. The header's size hint is
    // used because its real height is not settled before the layout has run.
    int height =
        2 * items_table_->frameWidth() + items_table_->horizontalHeader()->sizeHint().height();
    for (int row = 0; row < items_table_->rowCount(); ++row) {
        height += items_table_->rowHeight(row);
    }
    items_table_->setFixedHeight(height);
}

void ExamConfigDialog::_order_tab_stops() {
    // Rows added later are created after the buttons below the table; without this Tab would
    // reach their fields last.
    QWidget* previous = items_table_;
    // Each setTabOrder call places one widget right after another, so the last field is carried
    // along as the next link. Two rows give: table, depth 1, angle 1, depth 2, angle 2, then the
    // four buttons.
    for (int row = 0; row < items_table_->rowCount(); ++row) {
        for (QWidget* field :
             {static_cast<QWidget*>(depth_spin(row)), static_cast<QWidget*>(angle_spin(row))}) {
            if (field == nullptr) continue;
            setTabOrder(previous, field);
            previous = field;
        }
    }
    setTabOrder(previous, add_item_btn_);
    setTabOrder(add_item_btn_, remove_item_btn_);
    setTabOrder(remove_item_btn_, cancel_btn_);
    setTabOrder(cancel_btn_, save_btn_);
}

void ExamConfigDialog::remove_selected_row() {
    // The current row is -1 when no cell is current, and nothing is removed then.
    const int row = items_table_->currentRow();
    if (row < 0) {
        return;
    }
    items_table_->removeRow(row);
    update_item_numbers();
}

// Removing row 2 of 3 turns the former third row into number 2, in its cell and in its accessible
// names. The tab order is not rebuilt, as the remaining fields keep their relative order.
void ExamConfigDialog::update_item_numbers() {
    for (int row = 0; row < items_table_->rowCount(); ++row) {
        if (QTableWidgetItem* number = items_table_->item(row, NUMBER_COLUMN)) {
            number->setText(QString::number(row + 1));
        }
        _name_row_fields(row);
    }
    _fit_table_to_rows();
}

// Stops at the first problem, so the user sees one message at a time. Numbers need no check here
// because the spin boxes keep them within their ranges.
bool ExamConfigDialog::validate() {
    const QString name = exam_name_input_->text().trimmed();
    if (name.isEmpty()) {
        QMessageBox::warning(this, AppConfig::ERROR_TITLE,
                             QStringLiteral("試験名を入力してください"));
        return false;
    }
    // The file is read line by line, so a line break would cut the name and the file apart.
    if (name.contains(u'\n') || name.contains(u'\r')) {
        QMessageBox::warning(this, AppConfig::ERROR_TITLE,
                             QStringLiteral("試験名に改行は使えません"));
        return false;
    }
    if (items_table_->rowCount() == 0) {
        QMessageBox::warning(this, AppConfig::ERROR_TITLE,
                             QStringLiteral("試験項目を1つ以上追加してください"));
        return false;
    }
    return true;
}

// Trims the name just as validate() does, so the text checked is the text saved. Items follow the
// table's row order, and each row must hold both spin boxes, as add_item_row ensures.
ExamConfigFile::Draft ExamConfigDialog::draft() const {
    ExamConfigFile::Draft draft;
    draft.exam_name = exam_name_input_->text().trimmed();
    draft.needle_length = needle_combo_->currentData().toInt();
    draft.tolerance_depth = tolerance_depth_spin_->value();
    draft.tolerance_angle = tolerance_angle_spin_->value();
    draft.random_order = !sequential_radio_->isChecked();
    for (int row = 0; row < items_table_->rowCount(); ++row) {
        draft.items.push_back({depth_spin(row)->value(), angle_spin(row)->value()});
    }
    return draft;
}

void ExamConfigDialog::save_config() {
    if (!validate()) {
        return;
    }
    // Taken once before the prompt, so the suggested name and the written file come from the same
    // values.
    const ExamConfigFile::Draft content = draft();
    const QString path =
        save_prompt_(this, QStringLiteral("設定ファイル保存"),
                     suggested_file_name(content.exam_name), QStringLiteral("CSV Files (*.csv)"));
    if (path.isEmpty()) {
        return;
    }
    // A returned value is the error text; the dialog then stays open, and the user can save again
    // to another place.
    if (const auto error = ExamConfigFile::save(path, content)) {
        QMessageBox::warning(this, AppConfig::ERROR_TITLE,
                             QStringLiteral("保存に失敗しました:\n") + *error);
        return;
    }
    QMessageBox::information(this, QStringLiteral("完了"),
                             QStringLiteral("設定ファイルを保存しました:\n") + path);
    accept();
}

// Gives null when the cell holds no spin box or the row does not exist, since qobject_cast passes
// null through.
QSpinBox* ExamConfigDialog::_spin_at(int row, int column) const {
    return qobject_cast<QSpinBox*>(items_table_->cellWidget(row, column));
}

QSpinBox* ExamConfigDialog::depth_spin(int row) const { return _spin_at(row, DEPTH_COLUMN); }

QSpinBox* ExamConfigDialog::angle_spin(int row) const { return _spin_at(row, ANGLE_COLUMN); }
