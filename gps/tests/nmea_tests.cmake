# Tests of the NMEA reader (included from gps/nmea_reader.cmake).
set(_nmea_tests ${CMAKE_CURRENT_LIST_DIR})
corvane_add_gtest(nmea_reader_test
  SOURCES
    ${_nmea_tests}/nmea_test_support.cc
    ${_nmea_tests}/nmea_gather_test.cc
    ${_nmea_tests}/nmea_sentence_test.cc
    ${_nmea_tests}/nmea_number_test.cc
    ${_nmea_tests}/nmea_capture_test.cc
    ${_nmea_tests}/nmea_split_test.cc
  LIBS gps_nmea nmea_builtin_track
  DEFS NMEA_TEST_DATA="${_nmea_tests}/data")
