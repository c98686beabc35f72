tvl_test(playlistbackup_joblog_test LABEL playlistbackup
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/JobLogTest.cpp
  LIBS tvl_joblog)
