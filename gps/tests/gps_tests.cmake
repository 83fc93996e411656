# Tests of the GPS module as the platform runs it: the built gps.corvane.so,
# loaded through the loader, against the simulated modem in the sandbox.
set(gps_test_dir ${CMAKE_CURRENT_LIST_DIR})

corvane_add_gtest(gps_interface_test
  SOURCES ${gps_test_dir}/gps_interface_test.cc
  LIBS gps_harness)
add_dependencies(gps_interface_test gps_corvane)

# Only the module record may leave the library; everything else is internal.
corvane_check_exports(gps_exports gps_corvane HMI)

corvane_add_gtest(gps_blackbox_test
  SOURCES
    ${gps_test_dir}/gps_modem_test.cc
    ${gps_test_dir}/gps_engine_test.cc
    ${gps_test_dir}/gps_lifecycle_test.cc
    ${gps_test_dir}/gps_replay_test.cc
  TIMEOUT 900)
target_include_directories(gps_blackbox_test PRIVATE ${gps_test_dir})
add_dependencies(gps_blackbox_test gps_corvane gps_harness_cli modem_sim devsandbox)

corvane_add_gtest(gps_track_test
  SOURCES ${gps_test_dir}/gps_track_test.cc
  LIBS modem_track)

# A fault for the black-box tests, preloaded into the harness: one port
# whose terminal settings cannot be read.
add_library(gps_tcgets_fault SHARED ${gps_test_dir}/tcgets_fault.c)
target_link_libraries(gps_tcgets_fault PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(gps_tcgets_fault PROPERTIES
  C_VISIBILITY_PRESET default
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/gps/tests)
add_dependencies(gps_blackbox_test gps_tcgets_fault)
