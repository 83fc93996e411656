# The NMEA reader: a static library of its own, linked into the GPS module,
# its tests, the replay tool, the fuzzer and the benchmark.
add_library(gps_nmea STATIC
  ${CMAKE_CURRENT_LIST_DIR}/nmea_reader.cc
  ${CMAKE_CURRENT_LIST_DIR}/nmea_number.cc)
target_include_directories(gps_nmea PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gps_nmea PUBLIC platform_headers m)
set_target_properties(gps_nmea PROPERTIES POSITION_INDEPENDENT_CODE ON)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The x87 unit rounds twice (to 64 bits, then to 53), which breaks the
  # exact-rounding argument of the fast decimal conversion and the
  # "in double" unit conversions. The tablet's CPUs all have SSE2.
  target_compile_options(gps_nmea PUBLIC -msse2 -mfpmath=sse)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/tests/nmea_tests.cmake)
