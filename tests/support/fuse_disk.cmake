# A stick's file system in an image, mounted through a FUSE driver (ntfs-3g,
# fusefat) in a mount namespace of the test process (tvl::test::FuseImageDisk).
add_library(tvl_fuse_disk STATIC ${CMAKE_CURRENT_LIST_DIR}/FuseImageDisk.cpp)
target_link_libraries(tvl_fuse_disk PUBLIC tvl_small_fs tvl_testenv Qt6::Core)
