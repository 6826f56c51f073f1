/*
 * Stores the estimator choice in an INI file and settles which estimator a run uses; load and save
 * each open the file anew, so nothing is cached between them.
 */
#include "main/estimator_setting.h"

#include <string>
#include <utility>

#include <QDir>
#include <QSettings>

EstimatorSetting::EstimatorSetting(QString config_dir) : config_dir_(std::move(config_dir)) {}

QString EstimatorSetting::file_path() const { return QDir(config_dir_).filePath(FILE_NAME); }

std::optional<Estimator> EstimatorSetting::load() const {
    const QSettings settings(file_path(), QSettings::IniFormat);
    const QString name = settings.value(KEY).toString();
    return estimator_from_name(name.toStdString());
}

bool EstimatorSetting::save(Estimator estimator, QString* error) const {
    QSettings settings(file_path(), QSettings::IniFormat);
    settings.setValue(KEY, QString::fromStdString(std::string(estimator_name(estimator))));
    // setValue changes only memory; sync writes the file now, so that status() below can tell of a
    // failed write.
    settings.sync();
    if (settings.status() == QSettings::NoError) return true;
    if (error != nullptr) {
        *error = QStringLiteral("推定方式の設定を保存できません: %1").arg(file_path());
    }
    return false;
}

Estimator choose_estimator(const LaunchOptions& options, const EstimatorSetting& setting,
                           QString* error) {
    // save_estimator counts only together with an estimator; alone it writes nothing.
    if (options.estimator) {
        if (options.save_estimator) setting.save(*options.estimator, error);
        return *options.estimator;
    }
    return setting.load().value_or(Estimator::standard);
}
