#include "report/display_check.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Whether one platform of a "first;fallback" list can start: those that draw to a window need
// their display server named; the others (offscreen, minimal, vnc, eglfs, linuxfb) need none.
bool platform_can_start(const QString& entry, const QProcessEnvironment& environment) {
    const QString name = entry.section(u':', 0, 0).trimmed();
    if (name == QStringLiteral("xcb")) {
        return !environment.value(QStringLiteral("DISPLAY")).isEmpty();
    }
    if (name.startsWith(QStringLiteral("wayland"))) {
        if (!environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()) {
            return true;
        }
        // Without WAYLAND_DISPLAY the client library tries the default socket.
        const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
        return !runtime.isEmpty() &&
               QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("wayland-0")));
    }
    return !name.isEmpty();
}

}  // namespace

std::optional<QString> DisplayCheck::why_no_display(const QProcessEnvironment& environment,
                                                    const QStringList& arguments) {
    // A platform given on the command line is the user's own choice; Qt takes it as given.
    if (arguments.contains(QStringLiteral("-platform"))) {
        return std::nullopt;
    }
    QString platforms = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    if (platforms.isEmpty()) {
        const bool wayland_session =
            environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QStringLiteral("wayland");
        platforms = wayland_session ? QStringLiteral("wayland;xcb") : QStringLiteral("xcb");
    }
    for (const QString& entry : platforms.split(u';', Qt::SkipEmptyParts)) {
        if (platform_can_start(entry, environment)) {
            return std::nullopt;
        }
    }
    return QStringLiteral(
        "--choose には画面が要ります（DISPLAY も WAYLAND_DISPLAY もありません）。"
        "成績ファイルをコマンドラインで指定してください");
}
