/*
 * Stacks buttons in a vertical layout and finds them again by key. Adding a button creates it,
 * styles it, registers it and appends it to the layout; enabling one later goes through the same
 * lookup. The buttons are children of the panel, so Qt deletes them with it and the map's plain
 * pointers own nothing.
 */
#include "ui_components/action_button_panel.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The match is exact, case included. An empty result tells add_button to set no style sheet at
// all.
QString style_sheet_for(const QString& style) {
    if (style == QLatin1String("primary")) {
        return "QPushButton { background-color: #0f3460; border: 2px solid #16537e;"
               " border-radius: 8px; padding: 15px; font-size: 16px; font-weight: bold; }"
               "QPushButton:hover { background-color: #16537e; }"
               "QPushButton:disabled { background-color: #252540; border-color: #333;"
               " color: #666; }";
    }
    if (style == QLatin1String("secondary")) {
        return "QPushButton { background-color: #252540; border: 1px solid #444;"
               " border-radius: 8px; padding: 12px; font-size: 14px; }"
               "QPushButton:hover { background-color: #353560; }";
    }
    if (style == QLatin1String("success")) {
        return "QPushButton { background-color: #1b5e20; border: 2px solid #2e7d32;"
               " border-radius: 8px; padding: 15px; font-size: 16px; font-weight: bold; }"
               "QPushButton:hover { background-color: #2e7d32; }";
    }
    return QString();
}
}  // namespace

ActionButtonPanel::ActionButtonPanel(QWidget* parent) : QWidget(parent) {
    layout_ = new QVBoxLayout(this);
    layout_->setSpacing(10);
    layout_->setContentsMargins(0, 0, 0, 0);
}

QPushButton* ActionButtonPanel::add_button(const QString& key, const QString& text,
                                           const QString& style) {
    auto* button = new QPushButton(text, this);
    const QString sheet = style_sheet_for(style);
    if (!sheet.isEmpty()) button->setStyleSheet(sheet);
    buttons_[key] = button;
    layout_->addWidget(button);
    return button;
}

QPushButton* ActionButtonPanel::get_button(const QString& key) const {
    // find rather than operator[], which would insert a null entry for an unknown key and cannot
    // be used in a const method.
    const auto found = buttons_.find(key);
    return found == buttons_.end() ? nullptr : found->second;
}

void ActionButtonPanel::set_button_enabled(const QString& key, bool enabled) {
    // An unknown key is ignored without notice.
    if (QPushButton* button = get_button(key)) button->setEnabled(enabled);
}
