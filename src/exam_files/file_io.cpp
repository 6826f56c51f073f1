#include "exam_files/file_io.h"

#include <QFileInfo>
#include <cerrno>
#include <system_error>

std::optional<QString> FileIo::write_all(QFileDevice& file, const QString& path,
                                         const QByteArray& bytes) {
    qint64 offset = 0;
    while (offset < bytes.size()) {
        const qint64 written = file.write(bytes.constData() + offset, bytes.size() - offset);
        if (written <= 0) {
            return error_text(file, path);
        }
        offset += written;
    }
    return std::nullopt;
}

QString FileIo::error_text(const QFileDevice& file, const QString& path) {
    if (QFileInfo(path).isDir()) {
        return QString::fromStdString(std::generic_category().message(EISDIR));
    }
    const QString text = file.errorString();
    if (text.isEmpty()) {
        return QString::fromStdString(std::generic_category().message(EIO));
    }
    return text;
}
