tvl_test(jobs_refreshdb_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RefreshDBTest.cpp
  LIBS tvl_refreshdb tvl_fixture_db tvl_small_fs)
tvl_test(jobs_branchsync_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BranchsyncTest.cpp
  LIBS tvl_branchsync tvl_datafolder_fixture tvl_fixture_db tvl_station_double)
