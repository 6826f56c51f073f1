/*
 * Writes byte arrays to open devices and turns failed file operations into the system's own
 * wording. The write loop hands a failure to the error text function, which looks at the path
 * before it asks the device for its reason. The file type check stands apart and inspects a path
 * without opening it.
 */
#include "exam_files/file_io.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

namespace {

// Maps Qt's English text back to its errno value, so that the C library can word the same reason.
constexpr std::pair<int, const char*> QT_WORDED_REASONS[] = {
    {EACCES, "Permission denied"},
    {EMFILE, "Too many open files"},
    {ENOENT, "No such file or directory"},
    {ENOSPC, "No space left on device"},
};

}  // namespace

std::optional<QString> FileIo::write_all(QFileDevice& file, const QString& path,
                                         const QByteArray& bytes) {
    qint64 offset = 0;
    while (offset < bytes.size()) {
        const qint64 written = file.write(bytes.constData() + offset, bytes.size() - offset);
        // Zero counts as a failure too, since an offset that never advances would keep the loop
        // running forever.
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
    // Qt words these reasons itself, in English whatever the system's language; every other
    // reason is the C library's, in the system's language when it has its messages for it.
    for (const auto& [code, qt_words] : QT_WORDED_REASONS) {
        // Only an exact match is translated; any other wording is returned unchanged.
        if (text == QLatin1StringView(qt_words)) {
            return QString::fromStdString(std::generic_category().message(code));
        }
    }
    return text;
}

std::optional<QString> FileIo::not_a_regular_file(const QString& path) {
    std::error_code error;
    // status() follows symbolic links, so a link to a pipe is reported as a pipe. With the
    // error_code argument, a missing path yields a file type that reaches the default case instead
    // of an exception.
    const std::filesystem::file_status status =
        std::filesystem::status(QFile::encodeName(path).toStdString(), error);
    switch (status.type()) {
        case std::filesystem::file_type::fifo:
            return QStringLiteral("名前付きパイプ");
        case std::filesystem::file_type::character:
        case std::filesystem::file_type::block:
            return QStringLiteral("デバイス");
        case std::filesystem::file_type::socket:
            return QStringLiteral("ソケット");
        default:
            return std::nullopt;
    }
}
