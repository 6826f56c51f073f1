/*
 * Builds the needle chooser and the closing button row for setup dialogs, and reads the chosen
 * length back. The length travels as item data beside the label, so the label's wording can change
 * without affecting what is read.
 */
#include "main/needle_combo.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QString>

#include "main/app_config.h"

namespace {

// How the lengths are known at the practice bench: 1 寸 is about 30 mm.
QString traditional_length(int millimetres) {
    // The tenths are cut, not rounded: 50 / 30 = 1.67 gives 1寸6分. A length without a case gets an
    // empty name, so 70 would be listed as "70mm - ".
    switch (millimetres) {
        case 30:
            return QStringLiteral("1寸");
        case 40:
            return QStringLiteral("1寸3分");
        case 50:
            return QStringLiteral("1寸6分");
        case 60:
            return QStringLiteral("2寸");
        default:
            return QString();
    }
}

}  // namespace

QComboBox* make_needle_combo(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    for (int length : AppConfig::NEEDLE_LENGTHS) {
        combo->addItem(QStringLiteral("%1mm - %2").arg(length).arg(traditional_length(length)),
                       length);
    }
    combo->setCurrentIndex(AppConfig::default_needle_index());
    // Screen readers on Linux would otherwise announce only the chosen entry.
    combo->setAccessibleName(QStringLiteral("鍼体長"));
    return combo;
}

int selected_needle_length(const QComboBox* combo) {
    const QVariant data = combo->currentData();
    // With no current entry the data is invalid, and toInt() would give 0; the default length is
    // returned instead.
    return data.isValid() ? data.toInt() : AppConfig::DEFAULT_NEEDLE_LENGTH;
}

// Both new buttons are handed back through the reference parameters; `dialog` is their parent and
// deletes them.
void add_cancel_start_row(QDialog* dialog, QBoxLayout* layout, QPushButton*& cancel_btn,
                          QPushButton*& start_btn) {
    auto* buttons = new QHBoxLayout();
    cancel_btn = new QPushButton(QStringLiteral("キャンセル"), dialog);
    start_btn = new QPushButton(QStringLiteral("開始"), dialog);
    start_btn->setDefault(true);
    buttons->addWidget(cancel_btn);
    buttons->addWidget(start_btn);
    layout->addLayout(buttons);
    QObject::connect(start_btn, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel_btn, &QPushButton::clicked, dialog, &QDialog::reject);
}
