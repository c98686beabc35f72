tvl_bench(bench_rollwarden MAIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RollwardenBench.cpp
  LIBS tvl_rollwarden tvl_fixture_db tvl_registry tvl_shell tvl_ini)
