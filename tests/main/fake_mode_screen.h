// A mode screen for main-window tests: records what it was built from and
// how it was started and stopped, in a log that outlives the screen.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "camera_utils/camera.h"
#include "modes/mode_screen.h"
#include "modes/mode_settings.h"

struct FakeModeLog {
    int built = 0;
    int starts = 0;
    int stops = 0;
    int destroyed = 0;
    Camera* camera = nullptr;
    std::optional<ModeSettings> settings;
    bool camera_open_at_start = false;
    bool agree_to_close = true;
    std::optional<std::vector<LensCalibration>> calibrations;  // as given before the start
};

class FakeModeScreen : public ModeScreen {
  public:
    FakeModeScreen(std::shared_ptr<FakeModeLog> log, Camera* camera, const ModeSettings& settings,
                   QString tag)
        : log_(std::move(log)), tag_(std::move(tag)) {
        ++log_->built;
        log_->camera = camera;
        log_->settings = settings;
    }
    ~FakeModeScreen() override { ++log_->destroyed; }

    void start() override {
        ++log_->starts;
        log_->camera_open_at_start = log_->camera != nullptr && log_->camera->is_opened();
    }
    void stop() override { ++log_->stops; }
    bool confirm_close() override { return log_->agree_to_close; }
    void set_lens_calibrations(std::vector<LensCalibration> calibrations) override {
        if (log_->starts == 0) log_->calibrations = std::move(calibrations);
    }

    const QString& tag() const { return tag_; }
    void leave() { emit exit_requested(); }

  private:
    std::shared_ptr<FakeModeLog> log_;
    QString tag_;
};
