# The NMEA reader: a static library of its own, linked into the GPS module,
# its tests, the replay tool, the fuzzer and the benchmark.
add_library(gps_nmea STATIC
  ${CMAKE_CURRENT_LIST_DIR}/nmea_reader.cc)
target_include_directories(gps_nmea PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gps_nmea PUBLIC platform_headers)
set_target_properties(gps_nmea PROPERTIES POSITION_INDEPENDENT_CODE ON)
