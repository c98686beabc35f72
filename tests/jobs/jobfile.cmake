tvl_test(jobs_jobfile_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/JobFileTest.cpp
  LIBS tvl_jobfile)
