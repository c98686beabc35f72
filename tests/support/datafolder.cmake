# A fixture for tests that need a program folder and a data folder of their
# own (tvl::test::DataFolderTest).
add_library(tvl_datafolder_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/DataFolderFixture.cpp)
target_link_libraries(tvl_datafolder_fixture PUBLIC tvl_foundation tvl_testenv GTest::gtest)
