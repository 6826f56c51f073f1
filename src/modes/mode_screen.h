// What the main window needs of a mode screen: it is started once shown,
// stopped when left (stopping twice is harmless), and it says when the user
// wants to leave.
#pragma once

#include <QWidget>

class ModeScreen : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;

    virtual void start() = 0;
    virtual void stop() = 0;

    // Asked before the main window closes while this screen is shown; false
    // keeps the window open. Screens holding nothing unsaved just agree.
    virtual bool confirm_close() { return true; }

  signals:
    void exit_requested();
};
