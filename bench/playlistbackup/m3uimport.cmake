tvl_bench(bench_m3uimport MAIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/M3UImportBench.cpp
  LIBS tvl_m3u tvl_fixture_db)
