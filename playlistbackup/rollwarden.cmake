# Rollwarden, the playlist backup job: its logic (tvl_rollwarden) and program.
add_library(tvl_rollwarden STATIC
  ${CMAKE_CURRENT_LIST_DIR}/PlaylistBackup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BackupWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BackupDir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BackupRecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BackupStation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BackupFolders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BackupNames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmRollwarden.cpp)
target_link_libraries(tvl_rollwarden PUBLIC tvl_m3u tvl_joblog tvl_jobfile tvl_configobjects tvl_foundation
  tvl_gxmessage tvl_jet Qt6::Core)
add_executable(Rollwarden ${CMAKE_CURRENT_LIST_DIR}/RollwardenMain.cpp)
target_link_libraries(Rollwarden PRIVATE tvl_rollwarden tvl_jobstart)
# A job shows no window: it loads no window library (Qt Widgets, Gui and
# with them X11 and GL), also none that a library it links names but it
# never calls.
target_link_options(Rollwarden PRIVATE LINKER:--as-needed)
