tvl_test(jobcommon_joblog_test LABEL jobcommon
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/JobLogTest.cpp
  LIBS tvl_joblog)
