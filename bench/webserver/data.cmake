tvl_bench(bench_webserver_data MAIN SOURCES ${CMAKE_CURRENT_LIST_DIR}/DataBench.cpp
  LIBS tvl_webserver_data tvl_fixture_db)
