tvl_test(test_library_schema LABEL library
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StationSchemaTest.cpp
  LIBS tvl_fixture_db tvl_library_schema tvl_jet)
add_dependencies(test_library_schema tvl_station_db)
