# The GPS hardware module, gps.corvane.so: the platform's loader opens it by
# id and board word and enters it only through HMI.
add_library(gps_corvane SHARED
  ${CMAKE_CURRENT_LIST_DIR}/gps_module.cc
  ${CMAKE_CURRENT_LIST_DIR}/gps_engine.cc
  ${CMAKE_CURRENT_LIST_DIR}/modem_link.cc
  ${CMAKE_CURRENT_LIST_DIR}/session_pause.cc)
target_link_libraries(gps_corvane PRIVATE gps_nmea log platform_headers Threads::Threads m)
set_target_properties(gps_corvane PROPERTIES
  PREFIX ""
  OUTPUT_NAME "gps.corvane"
  SUFFIX ".so"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/hw)
target_link_options(gps_corvane PRIVATE -Wl,--exclude-libs,ALL)

include(${CMAKE_CURRENT_LIST_DIR}/tests/gps_tests.cmake)
