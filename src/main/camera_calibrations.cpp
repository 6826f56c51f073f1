/*
 * Collects the lens calibrations kept for one camera by matching file names in the calibration
 * folder and loading each match in turn; a missing folder gives an empty result.
 */
#include "main/camera_calibrations.h"

#include <cstdio>
#include <string>

#include <QDir>
#include <QFile>

QString calibration_folder(const QString& config_dir) {
    return QDir(config_dir).filePath(QStringLiteral("calibration"));
}

std::vector<LensCalibration> load_camera_calibrations(const QString& config_dir, int camera_index) {
    std::vector<LensCalibration> out;
    const QDir folder(calibration_folder(config_dir));
    // For camera 1 this is "camera-1-*.yml"; the hyphen after the number keeps the files of camera
    // 10 out.
    const QString pattern = QStringLiteral("camera-%1-*.yml").arg(camera_index);
    for (const QString& name : folder.entryList({pattern}, QDir::Files, QDir::Name)) {
        std::string error;
        const std::optional<LensCalibration> c =
            load_lens_calibration(QFile::encodeName(folder.filePath(name)).toStdString(), &error);
        if (!c) {
            std::fprintf(stderr, "%s\n", error.c_str());
            continue;
        }
        // The file's own size counts; two files for one size keep the first.
        if (!calibration_for(out, c->image_size)) out.push_back(*c);
    }
    return out;
}
