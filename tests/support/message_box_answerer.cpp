/*
 * Answers message boxes from inside the nested event loop that blocks the caller. A timer runs
 * while the action does; on each tick it looks at the active modal widget, records and answers a
 * message box it has not met before, and leaves other modals alone until the deadline passes.
 * Boxes opened after the action returns are not seen.
 */
#include "support/message_box_answerer.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace {

constexpr int POLL_INTERVAL_MS = 10;
constexpr int GIVE_UP_MS = 10000;

}  // namespace

void PrintTo(const SeenBox& box, std::ostream* os) {
    *os << "{icon " << static_cast<int>(box.icon) << ", \"" << box.title.toStdString() << "\", \""
        << box.text.toStdString() << "\"}";
}

SeenBox warning_box(const QString& title, const QString& text) {
    return {QMessageBox::Warning, title, text};
}

SeenBox information_box(const QString& title, const QString& text) {
    return {QMessageBox::Information, title, text};
}

std::vector<SeenBox> answer_message_boxes(const std::function<void()>& action) {
    std::vector<SeenBox> seen;
    // QPointer goes null when its widget is destroyed, so a later box allocated at the same
    // address is not mistaken for one already answered.
    QList<QPointer<QWidget>> answered;
    QDeadlineTimer deadline(GIVE_UP_MS);

    // Polling rather than a single shot: the box may open only after several events, and the
    // nested event loop of its exec() is what runs this timer.
    QTimer poll;
    poll.setInterval(POLL_INTERVAL_MS);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || answered.contains(modal)) {
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            answered.append(box);
            seen.push_back({box->icon(), box->windowTitle(), box->text()});
            if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
                ok->click();
            } else {
                box->reject();
            }
            return;
        }
        // The deadline counts from the start of the call, not from the moment this dialog opened.
        if (deadline.hasExpired()) {
            answered.append(modal);
            ADD_FAILURE() << "unexpected modal dialog left open: "
                          << modal->windowTitle().toStdString();
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                dialog->reject();
            } else {
                modal->close();
            }
        }
    });
    poll.start();
    action();
    poll.stop();
    return seen;
}
