// DisplayCheck tells, before any QApplication exists, whether the platform Qt would pick can open
// a screen. Qt ends the process when its platform plugin cannot start, so the desktop chooser asks
// first and explains itself instead of aborting.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

class DisplayCheck {
  public:
    // Why no window can be shown with this environment and these arguments, or nothing when Qt's
    // choice of platform (QT_QPA_PLATFORM, "-platform", else xcb or, in a Wayland session,
    // wayland) has what it needs. Only the environment is looked at: a display named but not
    // reachable still fails inside Qt.
    static std::optional<QString> why_no_display(const QProcessEnvironment& environment,
                                                 const QStringList& arguments);
};
