# The M3U class: backup writer and export with audio files (tvl_m3u).
add_library(tvl_m3u STATIC
  ${CMAKE_CURRENT_LIST_DIR}/TvlM3U.cpp
  ${CMAKE_CURRENT_LIST_DIR}/M3UFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/M3URows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/M3UExporter.cpp)
target_link_libraries(tvl_m3u PUBLIC tvl_library tvl_joblog tvl_jet tvl_vbrt Qt6::Core)
