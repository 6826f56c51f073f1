/*
 * Fills the launch table with the application's real dialogs and screens. No dialog or screen is
 * built here: each entry stores a function that constructs a new one whenever it is called, with
 * `estimator` captured in the screen factories.
 */
#include "main/mode_registry.h"

#include "main/exam_mode_setup_dialog.h"
#include "main/practice_mode_setup_dialog.h"
#include "main/test_mode_setup_dialog.h"
#include "modes/exam_config_dialog.h"
#include "modes/exam_mode_widget.h"
#include "modes/practice_mode_widget.h"
#include "modes/test_mode_widget.h"

ModeRegistry ModeRegistry::defaults(Estimator estimator) {
    ModeRegistry modes;
    modes.practice = {setup_dialog<PracticeModeSetupDialog>(),
                      screen<PracticeModeWidget>(estimator)};
    modes.test = {setup_dialog<TestModeSetupDialog>(), screen<TestModeWidget>(estimator)};
    modes.exam = {setup_dialog<ExamModeSetupDialog>(), screen<ExamModeWidget>(estimator)};
    modes.open_config_editor = modal_dialog<ExamConfigDialog>();
    return modes;
}
