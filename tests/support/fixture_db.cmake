# Station database fixture builder for tests (tvl_fixture_db).
add_library(tvl_fixture_db STATIC ${CMAKE_CURRENT_LIST_DIR}/FixtureDb.cpp)
target_link_libraries(tvl_fixture_db PUBLIC tvl_library_schema tvl_jet tvl_testenv)
