tvl_test(jobs_diskwaker_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DiskwakerTest.cpp
  LIBS tvl_diskwaker tvl_datafolder_fixture tvl_station_double)
add_dependencies(jobs_diskwaker_test Diskwaker)
