# Runs desktop-file-validate on the desktop entry under its installed name and fails on any
# message, warnings and hints included, so that a software centre takes the entry as it is.
# Arguments: VALIDATOR, DESKTOP_FILE, APP_ID, WORK_DIR.
file(MAKE_DIRECTORY ${WORK_DIR})
configure_file(${DESKTOP_FILE} ${WORK_DIR}/${APP_ID}.desktop COPYONLY)
execute_process(COMMAND ${VALIDATOR} ${WORK_DIR}/${APP_ID}.desktop
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate (${result}):\n${output}")
endif()
