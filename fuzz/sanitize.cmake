# Compiler settings of the fuzzing and replay builds (see CMakeLists.txt).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz builds need clang (e.g. -DCMAKE_CXX_COMPILER=clang++-14)")
endif()
if(QUORVANE_FUZZ AND QUORVANE_FUZZ_REPLAY)
  message(FATAL_ERROR "QUORVANE_FUZZ and QUORVANE_FUZZ_REPLAY go in separate build folders")
endif()

# libstdc++ 12 offers <expected> only to compilers with conditionally trivial
# special members (clang 16 on); older clang gets the stand-in in fuzz/compat.
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  include_directories(BEFORE SYSTEM ${CMAKE_SOURCE_DIR}/fuzz/compat)
endif()

# Every finding stops the run: UBSan's reports are errors, not notes, and
# asserts stay on. -O1 keeps the stacks readable and the build quick.
set(QV_SANITIZERS address,undefined)
add_compile_options(-O1 -g -fno-omit-frame-pointer -fsanitize=${QV_SANITIZERS} -fno-sanitize-recover=all)
add_link_options(-fsanitize=${QV_SANITIZERS} -fno-sanitize-recover=all)
if(QUORVANE_FUZZ)
  # Coverage for the fuzzer on every object; only the targets link its main().
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(QUORVANE_FUZZ_REPLAY)
  enable_testing()  # the replays are tests of this (top) folder
endif()
