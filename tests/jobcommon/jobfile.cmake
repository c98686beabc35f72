tvl_test(jobcommon_jobfile_test LABEL jobcommon
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/JobFileTest.cpp
  LIBS tvl_jobfile)
