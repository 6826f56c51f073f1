// Drives the real message boxes that an action opens: while the action runs, the active modal
// widget is polled, every message box found is recorded and answered with its OK button, so a
// test sees exactly which boxes appeared, in order, with their titles and texts.
#pragma once

#include <functional>
#include <ostream>
#include <vector>

#include <QMessageBox>
#include <QString>

struct SeenBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;

    bool operator==(const SeenBox&) const = default;
};

void PrintTo(const SeenBox& box, std::ostream* os);

SeenBox warning_box(const QString& title, const QString& text);
SeenBox information_box(const QString& title, const QString& text);

// Runs `action` and returns the message boxes it opened. A modal dialog of any other kind that is
// still open after a generous wait is rejected and reported as a test failure, so a forgotten
// prompt fails the test instead of hanging it.
std::vector<SeenBox> answer_message_boxes(const std::function<void()>& action);
