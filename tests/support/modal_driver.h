// Answers the modal dialogs and message boxes that code under test opens with
// exec(). Queue one action per expected modal widget; while the test's own
// call blocks inside exec(), a timer polls QApplication::activeModalWidget()
// and hands each newly shown modal widget to the next action. Polling is used
// because a single-shot timer may fire before exec() has shown the dialog.
//
// After the timeout the driver gives up: it rejects or closes every modal
// widget it still finds, so that a test whose dialogs went wrong fails instead
// of hanging.
#pragma once

#include <chrono>
#include <deque>
#include <functional>

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class ModalDriver {
  public:
    using Action = std::function<void(QWidget* modal)>;

    explicit ModalDriver(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                         std::chrono::milliseconds interval = std::chrono::milliseconds(50));
    ~ModalDriver();
    ModalDriver(const ModalDriver&) = delete;
    ModalDriver& operator=(const ModalDriver&) = delete;

    // Queues `action` for the next modal widget that appears.
    ModalDriver& then(Action action);
    // Shorthand: click the button whose text is `text` (mnemonics ignored).
    ModalDriver& then_click(const QString& text);

    // Every queued action has run.
    bool finished() const { return actions_.empty(); }
    bool timed_out() const { return timed_out_; }
    // Window titles of the modal widgets acted on, in order.
    const QStringList& titles() const { return titles_; }

    // Clicks the button of `modal` whose text is `text`; false when there is none.
    static bool click_button(QWidget* modal, const QString& text);

  private:
    void _poll();
    void _give_up_on(QWidget* modal);

    std::chrono::milliseconds timeout_;
    QTimer timer_;
    QElapsedTimer clock_;
    std::deque<Action> actions_;
    QPointer<QWidget> last_handled_;
    QStringList titles_;
    bool timed_out_ = false;
};
