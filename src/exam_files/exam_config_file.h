// ExamConfigFile reads and writes exam configuration files. Reading follows the file's line
// rules strictly and fails as a whole; writing replaces a file only once the new content is
// completely on disk, so a failed save never damages the file that was there.
#pragma once

#include "exam_files/exam_config.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

class ExamConfigFile {
  public:
    // What the editor saves; item numbers are the positions counted from 1.
    struct Target {
        int depth = 10;
        int angle = 90;
    };
    struct Draft {
        QString exam_name;
        int needle_length = 40;
        int tolerance_depth = 5;
        int tolerance_angle = 5;
        bool random_order = false;
        std::vector<Target> items;
    };

    // Exactly one of the two is set: the configuration, or the description of the failure.
    struct LoadResult {
        std::optional<ExamConfig> config;
        QString error;
    };

    // No exam file comes near this size (ten items take a few hundred bytes); larger files are
    // refused before they are read.
    static constexpr qint64 MAX_FILE_BYTES = 64 * 1024;

    static LoadResult parse(const QByteArray& bytes);
    // Refuses what is no regular file (a FIFO, a device) and files above MAX_FILE_BYTES.
    static LoadResult load(const QString& path);

    static QByteArray serialize(const Draft& draft);

    // The system's description of the failure, or nothing on success. Where the folder allows
    // no new file but the file itself is writable, the file is rewritten in place.
    static std::optional<QString> save(const QString& path, const Draft& draft);

  private:
    static bool _only_in_place_writable(const QString& path);
    static std::optional<QString> _save_in_place(const QString& path, const QByteArray& bytes);
    static QStringList _split_lines(const QString& text);
    static std::optional<QStringList> _split_writer_quoted(const QString& line);
    static QStringList _split_setting_line(const QString& line);
    static bool _starts_item_section(const QString& line);
};
