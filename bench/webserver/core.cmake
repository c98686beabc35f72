tvl_bench(bench_webserver_core SOURCES ${CMAKE_CURRENT_LIST_DIR}/CoreBench.cpp LIBS tvl_webserver_core)
