tvl_test(library_tvlfunction_read_test LABEL library
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TVLFunctionReadTest.cpp
  LIBS tvl_library tvl_fixture_db tvl_jet)
tvl_test(library_tvlfunction_write_test LABEL library
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TVLFunctionWriteTest.cpp
  LIBS tvl_library tvl_fixture_db tvl_jet tvl_configobjects)
