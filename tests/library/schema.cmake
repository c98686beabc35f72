tvl_test(library_schema_test LABEL library
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StationSchemaTest.cpp
  LIBS tvl_fixture_db tvl_library_schema tvl_jet)
add_dependencies(library_schema_test tvl_station_db)
