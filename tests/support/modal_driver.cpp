/*
 * Feeds queued actions to modal widgets, one per newly seen widget, from a timer that ticks inside
 * their nested event loops. Queueing starts the timer when it is idle, and the timer stops once
 * the queue is empty and nothing modal is open. After a timeout it keeps ticking until destruction
 * and dismisses each modal it finds.
 */
#include "support/modal_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>

ModalDriver::ModalDriver(std::chrono::milliseconds timeout, std::chrono::milliseconds interval)
    : timeout_(timeout) {
    timer_.setInterval(interval);
    QObject::connect(&timer_, &QTimer::timeout, [this] { _poll(); });
}

ModalDriver::~ModalDriver() { timer_.stop(); }

ModalDriver& ModalDriver::then(Action action) {
    actions_.push_back(std::move(action));
    if (!timer_.isActive()) {
        clock_.start();
        timer_.start();
    }
    return *this;
}

ModalDriver& ModalDriver::then_click(const QString& text) {
    return then([text](QWidget* modal) { click_button(modal, text); });
}

bool ModalDriver::click_button(QWidget* modal, const QString& text) {
    for (QAbstractButton* button : modal->findChildren<QAbstractButton*>()) {
        QString label = button->text();
        label.remove(QLatin1Char('&'));
        if (label == text) {
            button->click();
            return true;
        }
    }
    return false;
}

void ModalDriver::_poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (timed_out_) {
        if (modal != nullptr) _give_up_on(modal);
        return;
    }
    // The widget acted on last may still be closing; wait for a new one.
    const bool is_new = modal != nullptr && (modal != last_handled_ || !modal->isVisible());
    if (is_new && !actions_.empty()) {
        // Restarting here makes the timeout apply to the wait for each widget, not to the whole
        // sequence.
        clock_.restart();
        last_handled_ = modal;
        titles_ << modal->windowTitle();
        // The action leaves the queue before it runs, so it may itself call then(), and finished()
        // is already true during the last one.
        Action action = std::move(actions_.front());
        actions_.pop_front();
        action(modal);
        return;
    }
    if (actions_.empty() && modal == nullptr) {
        timer_.stop();
        return;
    }
    if (clock_.elapsed() > timeout_.count()) {
        timed_out_ = true;
        if (modal != nullptr) _give_up_on(modal);
    }
}

void ModalDriver::_give_up_on(QWidget* modal) {
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
    } else {
        modal->close();
    }
}
