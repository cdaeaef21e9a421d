# Front-end unit tests and the browser-level tests of the real binary, run by
# ctest like the native tests.
find_program(QV_NODE node)
find_program(QV_XVFB_RUN xvfb-run)

if(QV_NPM)
  add_test(NAME frontend_unit
    COMMAND ${QV_NPM} run --silent test
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
  set_tests_properties(frontend_unit PROPERTIES TIMEOUT 300)
endif()

if(TARGET quorvane AND QV_NODE AND QV_XVFB_RUN)
  add_test(NAME e2e_shell
    COMMAND ${QV_XVFB_RUN} -a -s "-screen 0 1280x800x24"
            ${QV_NODE} --test ${CMAKE_SOURCE_DIR}/tests/e2e/shell.test.mjs
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(e2e_shell PROPERTIES
    TIMEOUT 600
    ENVIRONMENT "QUORVANE_BIN=$<TARGET_FILE:quorvane>")
  add_test(NAME e2e_updater
    COMMAND ${QV_XVFB_RUN} -a -s "-screen 0 1280x800x24"
            ${QV_NODE} --test ${CMAKE_SOURCE_DIR}/tests/e2e/updater.test.mjs
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(e2e_updater PROPERTIES
    TIMEOUT 300
    ENVIRONMENT "QUORVANE_BIN=$<TARGET_FILE:quorvane>")
endif()
