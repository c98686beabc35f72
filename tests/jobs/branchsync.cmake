tvl_test(jobs_refreshdb_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RefreshDBTest.cpp
  LIBS tvl_refreshdb tvl_fixture_db)
