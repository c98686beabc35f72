tvl_test(playlistbackup_m3u_test LABEL playlistbackup
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/M3UWriterTest.cpp
  LIBS tvl_m3u tvl_fixture_db)
tvl_test(playlistbackup_rollwarden_test LABEL playlistbackup
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RollwardenTest.cpp
  LIBS tvl_rollwarden tvl_fixture_db tvl_datafolder_fixture tvl_station_double)
