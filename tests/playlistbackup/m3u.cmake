tvl_test(playlistbackup_m3u_test LABEL playlistbackup
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/M3UWriterTest.cpp
  LIBS tvl_m3u tvl_fixture_db)
tvl_test(playlistbackup_rollwarden_test LABEL playlistbackup
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RollwardenTest.cpp
  LIBS tvl_rollwarden tvl_fixture_db tvl_datafolder_fixture tvl_station_double tvl_small_fs tvl_fuse_disk)
# A backup run that kills itself at a chosen moment, started by the backup's
# tests as a program of its own.
add_executable(RollwardenKillRun ${CMAKE_CURRENT_LIST_DIR}/RollwardenKillRun.cpp)
target_link_libraries(RollwardenKillRun PRIVATE tvl_rollwarden)
set_target_properties(RollwardenKillRun PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
# The job itself, started by a test as the scheduler starts it.
target_compile_definitions(playlistbackup_rollwarden_test PRIVATE
  TVL_ROLLWARDEN_KILL_RUN="$<TARGET_FILE:RollwardenKillRun>"
  TVL_ROLLWARDEN_PROGRAM="$<TARGET_FILE:Rollwarden>")
add_dependencies(playlistbackup_rollwarden_test RollwardenKillRun Rollwarden)
