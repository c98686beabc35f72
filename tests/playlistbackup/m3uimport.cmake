tvl_test(playlistbackup_m3uimport_test LABEL playlistbackup
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/M3UImportTest.cpp ${CMAKE_CURRENT_LIST_DIR}/PlaylistInsertTest.cpp
  LIBS tvl_m3u tvl_fixture_db)
