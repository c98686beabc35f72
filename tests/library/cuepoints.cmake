tvl_test(library_cuepoints_test LABEL library
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CuePointAllTest.cpp
  LIBS tvl_cuepoints tvl_fixture_db tvl_jet)
