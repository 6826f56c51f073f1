#include "main/mode_registry.h"

#include "main/exam_mode_setup_dialog.h"
#include "main/practice_mode_setup_dialog.h"
#include "main/test_mode_setup_dialog.h"
#include "modes/exam_config_dialog.h"
#include "modes/exam_mode_widget.h"
#include "modes/practice_mode_widget.h"
#include "modes/test_mode_widget.h"

ModeRegistry ModeRegistry::defaults() {
    ModeRegistry modes;
    modes.practice = {setup_dialog<PracticeModeSetupDialog>(), screen<PracticeModeWidget>()};
    modes.test = {setup_dialog<TestModeSetupDialog>(), screen<TestModeWidget>()};
    modes.exam = {setup_dialog<ExamModeSetupDialog>(), screen<ExamModeWidget>()};
    modes.open_config_editor = modal_dialog<ExamConfigDialog>();
    return modes;
}
