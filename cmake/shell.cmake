# The desktop shell: the `quorvane` executable (Qt 6 WebEngine window, app://
# and asset:// schemes, command bridge) and the front end compiled into it.

find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets QuickWidgets WebEngineWidgets WebEngineCore WebChannel)
# The web engine verifies certificates with NSS in the window's process; the
# shell adds the endpoints' extra CA there (shell/web_trust).
pkg_check_modules(NSS REQUIRED IMPORTED_TARGET nss)
find_program(QV_BROTLI brotli REQUIRED)
find_program(QV_NPM npm REQUIRED)
enable_language(ASM)

# ------------------------------------------------------------ shell rules
# The Qt-free half of the shell (asset scope, embedded-file lookup, access
# list, configuration), kept apart so the unit tests can reach it.
file(GLOB QV_SHELL_RULES_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/rules/*.cpp)
add_library(quorvane_shell_rules STATIC ${QV_SHELL_RULES_SOURCES})
target_link_libraries(quorvane_shell_rules PUBLIC quorvane_core PkgConfig::BROTLIDEC)

# ------------------------------------------------------------ front end
set(QV_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(QV_FRONTEND_DIST ${CMAKE_BINARY_DIR}/frontend-dist)
set(QV_EMBED_DIR ${CMAKE_BINARY_DIR}/embedded)
# Globbed folder by folder: a recursive glob over frontend/ would walk
# node_modules on every build.
file(GLOB QV_FRONTEND_SOURCES CONFIGURE_DEPENDS
  ${QV_FRONTEND_DIR}/*.ts ${QV_FRONTEND_DIR}/*.tsx ${QV_FRONTEND_DIR}/*.html)
file(GLOB QV_FRONTEND_SOURCE_DIRS LIST_DIRECTORIES true ${QV_FRONTEND_DIR}/*)
list(FILTER QV_FRONTEND_SOURCE_DIRS EXCLUDE REGEX "/frontend/(node_modules|dist)$")
foreach(_dir IN LISTS QV_FRONTEND_SOURCE_DIRS)
  if(IS_DIRECTORY ${_dir})
    file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${_dir}/*)
    list(APPEND QV_FRONTEND_SOURCES ${_files})
  endif()
endforeach()
list(FILTER QV_FRONTEND_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")

# A second tree of the same checkout (CI's Release compile) may take the
# embedded table from a tree that built it, since the table is the same in
# every build type: -DQUORVANE_EMBEDDED_FROM=<that tree>/embedded.
set(QUORVANE_EMBEDDED_FROM "" CACHE PATH "The embedded/ folder of a tree that built the front end, to reuse")
if(QUORVANE_EMBEDDED_FROM)
  set(QV_EMBED_DIR ${QUORVANE_EMBEDDED_FROM})
  if(NOT EXISTS ${QV_EMBED_DIR}/embedded_data.S OR NOT EXISTS ${QV_EMBED_DIR}/embedded_table.cpp)
    message(FATAL_ERROR "QUORVANE_EMBEDDED_FROM: no embedded table in ${QV_EMBED_DIR}; build that tree first")
  endif()
else()
  add_custom_command(
    OUTPUT ${QV_EMBED_DIR}/embedded_data.S ${QV_EMBED_DIR}/embedded_table.cpp
    COMMAND ${QV_NPM} run --silent build -- --outDir ${QV_FRONTEND_DIST} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -DDIST=${QV_FRONTEND_DIST} -DOUT=${QV_EMBED_DIR} -DBROTLI=${QV_BROTLI}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cmake
    DEPENDS ${QV_FRONTEND_SOURCES} ${QV_FRONTEND_DIR}/package.json ${QV_FRONTEND_DIR}/package-lock.json
            ${QV_FRONTEND_DIR}/vite.config.ts ${QV_FRONTEND_DIR}/tsconfig.json
            ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cmake
    WORKING_DIRECTORY ${QV_FRONTEND_DIR}
    COMMENT "Building the front end and embedding it"
    VERBATIM)
endif()

# ------------------------------------------------------------ executable
file(GLOB QV_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/*.cpp)
add_executable(quorvane
  ${CMAKE_SOURCE_DIR}/src/main.cpp ${QV_SHELL_SOURCES}
  ${QV_EMBED_DIR}/embedded_data.S ${QV_EMBED_DIR}/embedded_table.cpp)
set_target_properties(quorvane PROPERTIES AUTOMOC ON)
# Qt's `emit` macro would clash with the core's Shell::emit.
target_compile_definitions(quorvane PRIVATE QT_NO_KEYWORDS)
target_link_libraries(quorvane PRIVATE quorvane_shell_rules quorvane_core
  Qt6::Widgets Qt6::QuickWidgets Qt6::WebEngineWidgets Qt6::WebEngineCore Qt6::WebChannel PkgConfig::NSS)

# ------------------------------------------------------------ tests
# The rules' unit tests live with the other native tests; link the rules into
# that binary once the test targets exist.
function(_qv_link_shell_rules_into_tests)
  if(TARGET quorvane_tests)
    target_link_libraries(quorvane_tests PRIVATE quorvane_shell_rules)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _qv_link_shell_rules_into_tests)
