# The jingle player's logic on a fixture station with the station double as
# the jingle mixer; the test fixture is shared with the benchmarks.
add_library(tvl_jingle_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/JingleDeckFixture.cpp)
target_link_libraries(tvl_jingle_fixture PUBLIC
  tvl_stingerdeck tvl_datafolder_fixture tvl_fixture_db tvl_station_double tvl_ini tvl_testenv GTest::gtest)

tvl_test(jingles_stingerdeck_test LABEL jingles
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/JingleValuesTest.cpp ${CMAKE_CURRENT_LIST_DIR}/StingerdeckTest.cpp
  LIBS tvl_jingle_fixture tvl_gxmplay)

tvl_test(jingles_window_test LABEL jingles
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WindowTest.cpp
  LIBS tvl_jingle_fixture tvl_stingerdeck_forms)

if(TARGET Stingerdeck)
  tvl_test(jingles_program_test LABEL jingles
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProgramTest.cpp
    LIBS tvl_stingerdeck tvl_fixture_db tvl_station_double tvl_ini)
  add_dependencies(jingles_program_test Stingerdeck)
endif()
