#include "main/needle_combo.h"

#include <QComboBox>
#include <QString>

#include "main/app_config.h"

namespace {

// How the lengths are known at the practice bench: 1 寸 is about 30 mm.
QString traditional_length(int millimetres) {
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
    return combo;
}

int selected_needle_length(const QComboBox* combo) {
    const QVariant data = combo->currentData();
    return data.isValid() ? data.toInt() : AppConfig::DEFAULT_NEEDLE_LENGTH;
}
