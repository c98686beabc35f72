# A small file system of a test's own (tvl::test::SmallFileSystem): a tmpfs
# mounted for the test process only, for databases on another file system
# and for full disks.
add_library(tvl_small_fs STATIC ${CMAKE_CURRENT_LIST_DIR}/SmallFileSystem.cpp)
target_link_libraries(tvl_small_fs PUBLIC tvl_testenv Qt6::Core)
