tvl_test(jobs_vaultpacker_test LABEL jobs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VaultpackerTest.cpp
  LIBS tvl_vaultpacker tvl_foundation_gui tvl_datafolder_fixture tvl_fixture_db tvl_station_double tvl_small_fs)
add_dependencies(jobs_vaultpacker_test Vaultpacker)
