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

# One browser-level test file of tests/e2e, run against the built window
# under Xvfb.
function(qv_e2e_test name script)
  add_test(NAME ${name}
    COMMAND ${QV_XVFB_RUN} -a -s "-screen 0 1280x800x24"
            ${QV_NODE} --test ${CMAKE_SOURCE_DIR}/tests/e2e/${script}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT 600
    ENVIRONMENT "QUORVANE_BIN=$<TARGET_FILE:quorvane>")
endfunction()

if(TARGET quorvane AND QV_NODE AND QV_XVFB_RUN)
  qv_e2e_test(e2e_shell shell.test.mjs)
  qv_e2e_test(e2e_ui ui.test.mjs)
endif()
