/*
 * Shows the current exam item and the student number as two labels in a styled box. The
 * constructor fills them with placeholder texts, which update_info later replaces.
 */
#include "ui_components/exam_info_panel.h"

#include <QLabel>
#include <QVBoxLayout>

ExamInfoPanel::ExamInfoPanel(QWidget* parent) : QWidget(parent) { setup_ui(); }

void ExamInfoPanel::setup_ui() {
    // A plain QWidget subclass paints no style-sheet background of its own;
    // the panel is meant to read as one rounded box.
    setAttribute(Qt::WA_StyledBackground, true);
    // The QWidget selector also matches the child labels, so they take the same background; their
    // own sheets set only font and colour.
    setStyleSheet("QWidget { background-color: #1a2a3a; border-radius: 10px; }");

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(15, 15, 15, 15);

    item_label_ = new QLabel(QStringLiteral("項目 1/10"), this);
    item_label_->setStyleSheet("font-size: 16px; font-weight: bold; color: #88ccff;");
    student_label_ = new QLabel(QStringLiteral("学籍番号: ------"), this);
    student_label_->setStyleSheet("font-size: 13px; color: #aaa;");
    layout->addWidget(item_label_);
    layout->addWidget(student_label_);
}

void ExamInfoPanel::update_info(int current_item, int total_items, const QString& student_id) {
    // Each arg() fills the lowest-numbered marker left, so the current item must come before the
    // total.
    item_label_->setText(QStringLiteral("項目 %1/%2").arg(current_item).arg(total_items));
    if (!student_id.isEmpty()) {
        student_label_->setText(QStringLiteral("学籍番号: %1").arg(student_id));
    }
}
