// Runs a write as a user who may write the file but create nothing in its
// folder: the case of a shared folder that takes no new files. Root may create
// anything, so the write runs in a child process that gives up root first.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <functional>
#include <optional>
#include <string>

// `write` returns the error text it reports, nothing on success. Returns that
// text, "" on success, "child failed" when the child could not report.
inline std::string write_in_closed_folder(const QString& path,
                                          const std::function<std::optional<QString>()>& write) {
    const QString folder = QFileInfo(path).absolutePath();
    chmod(QFile::encodeName(QFileInfo(folder).absolutePath()).constData(), 0755);
    chmod(QFile::encodeName(folder).constData(), 0555);
    chmod(QFile::encodeName(path).constData(), 0666);
    int channel[2];
    if (pipe(channel) != 0) {
        return "no pipe";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        if (geteuid() == 0 && setuid(65534) != 0) {
            _exit(1);
        }
        const std::optional<QString> error = write();
        const QByteArray text = error ? error->toUtf8() : QByteArray();
        _exit(::write(channel[1], text.constData(), text.size()) == text.size() ? 0 : 1);
    }
    close(channel[1]);
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(channel[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    chmod(QFile::encodeName(folder).constData(), 0755);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child failed";
}
