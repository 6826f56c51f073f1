// FileIo holds the two file chores shared by the exam files: writing every byte to a device while
// keeping the system's reason for a failure, and describing a failed file operation.
#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <optional>

class FileIo {
  public:
    // Writes all of `bytes` to a device opened Unbuffered. A short write is retried so that the
    // failing call reports its reason (a full disk, a file size limit); with buffering, Qt drops
    // that reason and even lets QSaveFile commit a truncated file. Returns the error or nothing.
    static std::optional<QString> write_all(QFileDevice& file, const QString& path,
                                            const QByteArray& bytes);

    // The system's description of the failure. QFile reports a folder standing where a file is
    // expected as "Unknown error"; users need the real reason. The reason is the C library's,
    // so that it reads in the system's language (Japanese with Debian's libc-l10n).
    static QString error_text(const QFileDevice& file, const QString& path);

    // What stands at `path` when it is no regular file ("名前付きパイプ", "デバイス", "ソケット"),
    // so that a caller refuses it before an open that would block or never end; nothing for a
    // regular file and for whatever the open itself reports better (a missing file, a folder).
    static std::optional<QString> not_a_regular_file(const QString& path);
};
