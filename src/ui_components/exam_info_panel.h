// Tells the examiner which item of the exam is being performed and whose
// exam it is.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;

class ExamInfoPanel : public QWidget {
    Q_OBJECT

  public:
    explicit ExamInfoPanel(QWidget* parent = nullptr);

    // An empty student number leaves the student label as it is.
    void update_info(int current_item, int total_items, const QString& student_id = QString());

    QLabel* item_label() const { return item_label_; }
    QLabel* student_label() const { return student_label_; }

  private:
    void setup_ui();

    QLabel* item_label_ = nullptr;
    QLabel* student_label_ = nullptr;
};
