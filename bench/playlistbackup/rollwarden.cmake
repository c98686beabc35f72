add_library(tvl_backup_bench_station STATIC ${CMAKE_CURRENT_LIST_DIR}/BackupBenchStation.cpp)
target_link_libraries(tvl_backup_bench_station PUBLIC tvl_jet Qt6::Core)
tvl_bench(bench_rollwarden MAIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RollwardenBench.cpp
  LIBS tvl_rollwarden tvl_fixture_db tvl_registry tvl_shell tvl_ini tvl_backup_bench_station)
# The job as the scheduler starts it, two builds' programs side by side.
tvl_bench(bench_rollwarden_job
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RollwardenJobBench.cpp
  LIBS tvl_fixture_db tvl_registry tvl_shell tvl_ini tvl_jet tvl_backup_bench_station tvl_bench_rounds)
