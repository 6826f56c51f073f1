// Which estimator the application measures with. The user's lasting choice
// is kept in "ORVELIN.conf" in the user's configuration folder (key
// "estimator", value "standard" or "precise"); `--estimator` on the command
// line overrides it for that run only, and with `--save-estimator` it is also
// kept for the runs after. Without either, the engine's default applies.
#pragma once

#include <optional>

#include <QString>

#include "detector/estimator.h"
#include "main/launch_options.h"

class EstimatorSetting {
  public:
    static inline const QString FILE_NAME = QStringLiteral("ORVELIN.conf");
    static inline const QString KEY = QStringLiteral("estimator");

    // The settings file in `config_dir`, which need not exist yet.
    explicit EstimatorSetting(QString config_dir);

    // The kept estimator; nothing when none is kept or the kept name is not
    // one of ours (a hand-edited file must not stop the start).
    std::optional<Estimator> load() const;
    // Keeps `estimator` for later runs; false, with the reason in `error`,
    // when the file cannot be written.
    bool save(Estimator estimator, QString* error) const;

    QString file_path() const;

  private:
    QString config_dir_;
};

// The estimator of this run: the command line's, else the kept one, else the
// engine's default. When the command line asks for it, its estimator is kept
// first; a failure to keep it is told in `error` and the run goes on.
Estimator choose_estimator(const LaunchOptions& options, const EstimatorSetting& setting,
                           QString* error);
