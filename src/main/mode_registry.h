// What the main window launches from the home screen's buttons: for each of
// the three modes, how its setup dialog is run and how its screen is built,
// and how the exam configuration editor is opened. The main window knows the
// modes only through this table, so tests substitute their own rows and each
// real screen or dialog plugs in with one line in `defaults()`.
#pragma once

#include <functional>
#include <optional>

#include <QDialog>
#include <QString>

#include "camera_utils/camera.h"
#include "detector/estimator.h"
#include "detector/side_worker.h"
#include "modes/mode_screen.h"
#include "modes/mode_settings.h"

class QWidget;

struct ModeRegistry {
    // Runs the mode's setup dialog modally with `parent` as its parent; the
    // settings when the user accepted it, nothing when it was cancelled.
    using SetupRunner = std::function<std::optional<ModeSettings>(QWidget* parent)>;
    // Builds the mode screen on an open camera that stays owned by the caller.
    // The screen is returned without a parent: the main window's stack adopts it.
    using ScreenFactory = std::function<ModeScreen*(Camera* camera, const ModeSettings& settings)>;

    struct Launch {
        SetupRunner run_setup;
        ScreenFactory make_screen;
    };

    Launch practice;
    Launch test;
    Launch exam;
    // Opens the exam configuration editor modally; its outcome is not used.
    std::function<void(QWidget* parent)> open_config_editor;

    // The rows the application runs with; every screen measures with
    // `estimator`.
    static ModeRegistry defaults(Estimator estimator = Estimator::standard);

    // A setup runner for any dialog class constructed from its parent that
    // offers `get_settings()` returning ModeSettings.
    template <typename Dialog>
    static SetupRunner setup_dialog() {
        return [](QWidget* parent) -> std::optional<ModeSettings> {
            Dialog dialog(parent);
            if (dialog.exec() != QDialog::Accepted) return std::nullopt;
            return dialog.get_settings();
        };
    }

    // A screen factory for any BaseModeWidget class constructed from
    // (Camera*, const ModeSettings&); its engine measures with `estimator`
    // in the background, so that no frame can hold up the screen, and its
    // frames overlap there where a second core exists: the next frame's QR
    // step beside the rest of this one raises the rate of measured frames.
    template <typename Screen>
    static ScreenFactory screen(Estimator estimator = Estimator::standard) {
        return [estimator](Camera* camera, const ModeSettings& settings) -> ModeScreen* {
            auto* screen = new Screen(camera, settings);
            screen->set_estimator(estimator);
            screen->set_frame_overlap(SideWorker::second_core_available());
            screen->set_background_measurement(true);
            return screen;
        };
    }

    // Opens any dialog class constructed from its parent, modally.
    template <typename Dialog>
    static std::function<void(QWidget*)> modal_dialog() {
        return [](QWidget* parent) {
            Dialog dialog(parent);
            dialog.exec();
        };
    }
};
