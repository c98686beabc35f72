tvl_test(jobs_taskherald_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TaskheraldsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/JobRecorder.cpp
  LIBS tvl_taskherald)
