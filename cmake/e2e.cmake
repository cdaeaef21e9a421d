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

# One ctest per file: tests/e2e/<name>.test.mjs runs as e2e_<name>. Screens the
# tests visit are saved under e2e-screens/ in the build folder.
if(TARGET quorvane AND QV_NODE AND QV_XVFB_RUN)
  file(GLOB QV_E2E_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/*.test.mjs)
  # Each file looks for a free display from a number of its own: xvfb-run -a
  # started by several tests at once from the same number picks the same free
  # display for two of them, and the second one's window never opens.
  set(_display 200)
  foreach(_file IN LISTS QV_E2E_TESTS)
    math(EXPR _display "${_display} + 10")
    get_filename_component(_name ${_file} NAME)
    string(REGEX REPLACE "\\.test\\.mjs$" "" _name ${_name})
    add_test(NAME e2e_${_name}
      COMMAND ${QV_XVFB_RUN} -a -n ${_display} -s "-screen 0 1280x800x24"
              ${QV_NODE} --test ${_file}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(e2e_${_name} PROPERTIES
      TIMEOUT 600
      ENVIRONMENT "QUORVANE_BIN=$<TARGET_FILE:quorvane>;QV_E2E_SCREENS=${CMAKE_BINARY_DIR}/e2e-screens;QV_FRONTEND_DIST=${QV_FRONTEND_DIST}")
  endforeach()
  # Four two-launcher cases, each starting its own windows: on a busy
  # machine the file takes longer than one window test.
  set_tests_properties(e2e_social_join PROPERTIES TIMEOUT 1500)
  # Four windows, each after ffmpeg made its clip (one of 5.3K, one of 8K).
  set_tests_properties(e2e_background_video PROPERTIES TIMEOUT 900)
endif()
