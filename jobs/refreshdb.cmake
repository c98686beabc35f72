# The archive-tree builder RefreshDB (tvl_refreshdb): folder tree, column
# trees, import-date tree and value lists, with the favourite marks kept.
add_library(tvl_refreshdb STATIC
  ${CMAKE_CURRENT_LIST_DIR}/RefreshDB.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TreeDirBuilder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TreeFavourites.cpp)
target_link_libraries(tvl_refreshdb PUBLIC tvl_foundation tvl_jet Qt6::Core)
