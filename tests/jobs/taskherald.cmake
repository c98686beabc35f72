tvl_test(jobs_taskherald_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TaskheraldsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/JobRecorder.cpp
  LIBS tvl_taskherald)
tvl_test(jobs_scheduler_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SchedulerTest.cpp ${CMAKE_CURRENT_LIST_DIR}/JobRecorder.cpp
  LIBS tvl_taskherald_gui tvl_datafolder_fixture tvl_station_double)
add_dependencies(jobs_scheduler_test Taskherald)
