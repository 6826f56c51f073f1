// The application's own command-line options: `--video FILE` plays a recorded
// video as camera 0, `--demo` runs on a simulated camera. Without them the
// system's cameras are used. `--estimator NAME` picks the measurement's
// estimator for this run, `--save-estimator` keeps it for later runs too (see
// EstimatorSetting). Options that are not ours are left to Qt.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "camera_utils/camera.h"
#include "detector/estimator.h"

class LaunchOptions {
  public:
    enum class Source { SYSTEM_CAMERAS, VIDEO_FILE, DEMO };

    Source source = Source::SYSTEM_CAMERAS;
    QString video_file;  // set for VIDEO_FILE
    // Named on the command line for this run; nothing when none was named,
    // or a name that is not an estimator (see `warning`).
    std::optional<Estimator> estimator;
    bool save_estimator = false;
    bool help_requested = false;
    bool version_requested = false;
    QString help_text;
    QString version_text;
    // What is wrong with the command line; the application does not start then.
    std::optional<QString> error;
    // One line the user should see on a start that goes on regardless: an
    // unknown estimator name, which leaves the estimator to the setting.
    std::optional<QString> warning;

    // Reads `arguments` (program name first, as QCoreApplication::arguments()
    // gives them); unknown options are ignored.
    static LaunchOptions parse(const QStringList& arguments);

    // The cameras to run on; nothing (with `error` explaining why) when the
    // chosen source is not available.
    std::optional<CameraFactory> camera_factory(QString* error) const;
};
