# GoogleTest, the test emulator and small helpers every folder uses to
# register its tests, benchmarks and fuzz targets.
include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
  # No prebuilt 32-bit GoogleTest on Debian: build it from the packaged source.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
  # Keep the upstream sources quiet under our warning flags.
  foreach(t gtest gtest_main gmock gmock_main)
    target_compile_options(${t} PRIVATE -w)
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()
find_package(Threads REQUIRED)

# The command that runs a target binary: empty natively, qemu-i386 for the
# 32-bit build. Black-box tests prefix every binary they start with it,
# because a program under qemu-user cannot exec a 32-bit binary by itself.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " CORVANE_TEST_EMULATOR)
else()
  set(CORVANE_TEST_EMULATOR "")
endif()
# Scripts (the demos) read it from here: demo/emulator-of.sh.
file(WRITE ${CMAKE_BINARY_DIR}/emulator.txt "${CORVANE_TEST_EMULATOR}\n")

# corvane_add_folders(FOLDER...): adds the named sub-folders of the current
# folder. The list is written out by hand so that the build shows what it is
# made of; a named folder without a CMakeLists.txt stops the configure.
function(corvane_add_folders)
  foreach(dir ${ARGN})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${dir}: no CMakeLists.txt")
    endif()
    add_subdirectory(${dir})
  endforeach()
endfunction()

# corvane_add_gtest(NAME SOURCES ... [LIBS ...] [DEFS ...] [TIMEOUT s] [ENV ...])
function(corvane_add_gtest name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;DEFS;ENV" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} corvane_testing GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE ${A_DEFS})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${A_ENV}")
endfunction()
