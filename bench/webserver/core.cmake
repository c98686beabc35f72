tvl_bench(bench_webserver_core SOURCES ${CMAKE_CURRENT_LIST_DIR}/CoreBench.cpp LIBS tvl_webserver_core)
tvl_bench(bench_webserver_gate SOURCES ${CMAKE_CURRENT_LIST_DIR}/GateBench.cpp LIBS tvl_remotegate_engine)
