/*
 * Turns the command line into a LaunchOptions value, and that value into the factory that supplies
 * the cameras. Parsing neither prints nor exits: it records texts, requests, an error or a
 * warning, and main acts on them. A caller should look at the error first, since parsing stops at
 * a fault and leaves the later fields at their defaults.
 */
#include "main/launch_options.h"


#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>

#include "camera_utils/opencv_camera.h"
#include "camera_utils/simulated_camera.h"
#include "camera_utils/video_file_camera.h"
#include "main/app_config.h"

LaunchOptions LaunchOptions::parse(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("%1 - %2\n鍼の刺入深さと角度をカメラで測る練習用アプリケーション")
            .arg(AppConfig::APP_NAME, AppConfig::APP_SUBTITLE));
    const QCommandLineOption help_option = parser.addHelpOption();
    const QCommandLineOption version_option = parser.addVersionOption();
    const QCommandLineOption video_option(
        QStringLiteral("video"),
        QStringLiteral("カメラの代わりに動画ファイル <FILE> をカメラ 0 として再生します。"),
        QStringLiteral("FILE"));
    const QCommandLineOption demo_option(
        QStringLiteral("demo"), QStringLiteral("カメラの代わりに模擬カメラで起動します。"));
    const QCommandLineOption estimator_option(
        QStringLiteral("estimator"),
        QStringLiteral(
            "深さと角度の推定方式 <NAME> をこの起動に限り使います: standard（標準）"
            "または precise（高精度）。指定しなければ保存された設定、なければ standard。"),
        QStringLiteral("NAME"));
    const QCommandLineOption save_estimator_option(
        QStringLiteral("save-estimator"),
        QStringLiteral("--estimator の推定方式を次回以降の既定としても保存します。"));
    parser.addOption(video_option);
    parser.addOption(demo_option);
    parser.addOption(estimator_option);
    parser.addOption(save_estimator_option);

    LaunchOptions options;
    // Taken after all options are added, so that the help lists them, and before the first return,
    // so that both texts are filled even when parsing fails.
    options.help_text = parser.helpText();
    options.version_text = QStringLiteral("%1 %2").arg(AppConfig::APP_NAME, AppConfig::VERSION);

    // Options this program does not know may be meant for Qt (or be harmless
    // leftovers); only a fault in our own options stops the start.
    if (!parser.parse(arguments) && parser.unknownOptionNames().isEmpty()) {
        // A lone "--video" without a value ends here, while an unknown "--foo" goes on to the
        // checks below.
        options.error = parser.errorText();
        return options;
    }
    // addHelpOption also registers "help-all", which has no option object here and is asked for by
    // name. Both requests are only noted; the checks below still run and may set an error.
    options.help_requested = parser.isSet(help_option) || parser.isSet(QStringLiteral("help-all"));
    options.version_requested = parser.isSet(version_option);

    const bool video = parser.isSet(video_option);
    const bool demo = parser.isSet(demo_option);
    if (video && demo) {
        options.error = QStringLiteral("--video と --demo は同時に指定できません");
    } else if (video) {
        options.source = Source::VIDEO_FILE;
        options.video_file = parser.value(video_option);
        // An explicitly empty value, as in --video "", passes the parser and is caught here. The
        // next test also turns down folders; whether the file plays is left to camera_factory.
        if (options.video_file.isEmpty()) {
            options.error = QStringLiteral("--video には動画ファイルを指定してください");
        } else if (!QFileInfo(options.video_file).isFile()) {
            options.error =
                QStringLiteral("動画ファイルが見つかりません: %1").arg(options.video_file);
        }
    } else if (demo) {
        options.source = Source::DEMO;
    }
    // Returning now keeps the first error from being replaced by the one about --save-estimator.
    if (options.error) return options;

    options.save_estimator = parser.isSet(save_estimator_option);
    if (parser.isSet(estimator_option)) {
        const QString name = parser.value(estimator_option);
        // An unknown name leaves the estimator empty while save_estimator may still be true, so
        // users of these options must handle that pair.
        options.estimator = estimator_from_name(name.toStdString());
        if (!options.estimator) {
            // A mistyped name must not keep a student from practising.
            options.warning = QStringLiteral(
                                  "不明な推定方式 \"%1\" は無視し、既定の推定方式で起動します"
                                  "（standard または precise）")
                                  .arg(name);
        }
    } else if (options.save_estimator) {
        // Without a name there is nothing to save, so this stops the start, unlike a mistyped
        // name.
        options.error =
            QStringLiteral("--save-estimator には --estimator で推定方式を指定してください");
    }
    return options;
}

// Meant for options that parsed without an error. Only the video source can fail here; `error` may
// be null and is written only on failure.
std::optional<CameraFactory> LaunchOptions::camera_factory(QString* error) const {
    switch (source) {
        case Source::VIDEO_FILE: {
            const std::string path = QFile::encodeName(video_file).toStdString();
            // Found out now rather than as a camera error once a mode starts.
            if (!VideoFileCamera(path).open(VideoFileCamera::PLAYBACK_INDEX)) {
                // The camera used for this trial is a temporary and is gone by now; the factory
                // returned below makes its own from the same path.
                if (error != nullptr) {
                    *error = QStringLiteral("動画ファイルを開けません: %1").arg(video_file);
                }
                return std::nullopt;
            }
            return VideoFileCamera::factory(path);
        }
        case Source::DEMO:
            return make_simulated_camera_factory();
        case Source::SYSTEM_CAMERAS:
            break;
    }
    // System cameras are not tried here, so a computer without one still gets a factory, and the
    // home screen reports that none was found.
    return OpenCvCamera::factory();
}
