tvl_bench(bench_m3uimport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/M3UImportBench.cpp
  LIBS tvl_m3u tvl_fixture_db)
