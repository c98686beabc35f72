tvl_test(jobs_soundexer_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SoundexerTest.cpp
  LIBS tvl_soundexer tvl_datafolder_fixture tvl_fixture_db tvl_station_double tvl_small_fs)
