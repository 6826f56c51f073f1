#include "ui_components/header_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {
constexpr int HEADER_BAR_HEIGHT = 60;
constexpr int BUTTON_GAP = 10;
}  // namespace

HeaderBar::HeaderBar(const QString& title, QWidget* parent) : QWidget(parent), title_text_(title) {
    setup_ui();
}

void HeaderBar::setup_ui() {
    setFixedHeight(HEADER_BAR_HEIGHT);
    // A plain QWidget subclass paints no style-sheet background of its own;
    // without this only the children would carry the bar's colour.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet("QWidget { background-color: #0f0f1a; border-bottom: 1px solid #333; }");

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 0, 20, 0);

    title_ = new QLabel(title_text_, this);
    title_->setStyleSheet("font-size: 20px; font-weight: bold;");
    layout->addWidget(title_);
    layout->addStretch();

    protractor_btn_ = new QPushButton(QStringLiteral("📐 分度器"), this);
    protractor_btn_->setCheckable(true);
    protractor_btn_->setChecked(false);
    // A screen reader would spell out the emoji before the word.
    protractor_btn_->setAccessibleName(QStringLiteral("分度器"));
    protractor_btn_->setStyleSheet(
        "QPushButton { background-color: #252540; border: 1px solid #444; border-radius: 5px;"
        " padding: 8px 15px; font-size: 14px; }"
        "QPushButton:hover { background-color: #353560; }"
        "QPushButton:checked { background-color: #0f3460; border-color: #16537e; }");
    layout->addWidget(protractor_btn_);
    layout->addSpacing(BUTTON_GAP);

    qr_reload_btn_ = new QPushButton(QStringLiteral("QR 再読込"), this);
    qr_reload_btn_->setStyleSheet(
        "QPushButton { background-color: #2a4a5c; border: 1px solid #3a6a7a; border-radius: 5px;"
        " padding: 8px 15px; font-size: 14px; }"
        "QPushButton:hover { background-color: #3a6a7a; }");
    layout->addWidget(qr_reload_btn_);
    layout->addSpacing(BUTTON_GAP);

    exit_btn_ = new QPushButton(QStringLiteral("終了"), this);
    exit_btn_->setStyleSheet(
        "QPushButton { background-color: #5c2a2a; border: 1px solid #7a3a3a; border-radius: 5px;"
        " padding: 8px 20px; font-size: 14px; }"
        "QPushButton:hover { background-color: #7a3a3a; }");
    layout->addWidget(exit_btn_);

    // The checked state, not the click, is what the screen follows: the keyboard, setChecked and
    // a screen reader's toggle action all change it, and only a mouse or Space press clicks.
    connect(protractor_btn_, &QPushButton::toggled, this, &HeaderBar::_on_protractor_clicked);
    connect(qr_reload_btn_, &QPushButton::clicked, this, &HeaderBar::qr_reload_clicked);
    connect(exit_btn_, &QPushButton::clicked, this, &HeaderBar::exit_clicked);
}

void HeaderBar::set_title(const QString& title) {
    title_text_ = title;
    title_->setText(title);
}

void HeaderBar::_on_protractor_clicked() { emit protractor_toggled(protractor_btn_->isChecked()); }
