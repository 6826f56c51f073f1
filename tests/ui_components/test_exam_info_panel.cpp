/*
 * Checks the two labels of the exam info panel: the item position follows each update, while a
 * missing or empty student number leaves the last one, or the placeholder dashes, in place.
 */
#include "ui_components/exam_info_panel.h"

#include <gtest/gtest.h>
#include <QLabel>

TEST(ExamInfoPanel, ShowsItemPositionAndKeepsStudentOnEmptyNumber) {
    ExamInfoPanel panel;
    EXPECT_EQ(panel.item_label()->text(), "項目 1/10");
    EXPECT_EQ(panel.student_label()->text(), "学籍番号: ------");

    panel.update_info(2, 5);
    EXPECT_EQ(panel.item_label()->text(), "項目 2/5");
    EXPECT_EQ(panel.student_label()->text(), "学籍番号: ------");

    panel.update_info(3, 5, "S12345");
    EXPECT_EQ(panel.student_label()->text(), "学籍番号: S12345");
    panel.update_info(4, 5, "");
    EXPECT_EQ(panel.item_label()->text(), "項目 4/5");
    EXPECT_EQ(panel.student_label()->text(), "学籍番号: S12345");
}
