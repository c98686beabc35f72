# Mounts of a test's own, in a mount namespace of the test process: a small
# file system (tvl::test::SmallFileSystem, a tmpfs for databases on another
# file system and for full disks), a file mounted over another
# (tvl::test::FileBindMount) and a disk file system in an image, mounted
# through loop devices (tvl::test::LoopFileSystem), and disks as FUSE drivers
# mount them (tvl::test::FuseFileSystem), shares served on localhost for them
# included (tvl::test::ShareServer).
add_library(tvl_small_fs STATIC ${CMAKE_CURRENT_LIST_DIR}/SmallFileSystem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MountNamespace.cpp ${CMAKE_CURRENT_LIST_DIR}/FileBindMount.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoopFileSystem.cpp ${CMAKE_CURRENT_LIST_DIR}/FuseFileSystem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ShareServer.cpp)
target_link_libraries(tvl_small_fs PUBLIC tvl_testenv Qt6::Core)

# A FUSE driver of the tests' own: a disk whose closes fail on demand
# (FuseFileSystem's Kind::LateErrors), built where libfuse3's headers are.
pkg_check_modules(FUSE3 IMPORTED_TARGET fuse3)
if(FUSE3_FOUND)
  add_executable(tvl_late_error_fs ${CMAKE_CURRENT_LIST_DIR}/late_error_fs.c)
  target_link_libraries(tvl_late_error_fs PRIVATE PkgConfig::FUSE3)
  set_target_properties(tvl_late_error_fs PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  target_compile_definitions(tvl_small_fs PRIVATE TVL_LATE_ERROR_FS="$<TARGET_FILE:tvl_late_error_fs>")
  add_dependencies(tvl_small_fs tvl_late_error_fs)
endif()
