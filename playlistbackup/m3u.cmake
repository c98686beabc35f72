# The M3U class: backup writer, export with audio files, and the reader that
# brings M3U files back into playlists (tvl_m3u).
add_library(tvl_m3u STATIC
  ${CMAKE_CURRENT_LIST_DIR}/TvlM3U.cpp
  ${CMAKE_CURRENT_LIST_DIR}/M3UFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/M3URows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/M3UExporter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/M3UReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/M3UGenres.cpp
  ${CMAKE_CURRENT_LIST_DIR}/M3UTrackImport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/M3UImport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlaylistInsert.cpp)
target_link_libraries(tvl_m3u PUBLIC tvl_library tvl_joblog tvl_jet tvl_vbrt tvl_importcommon
  tvl_gxmplay tvl_foundation tvl_safewrite tvl_shell tvl_ini Qt6::Core)
