# The station double: the station's player, library program and jingle mixer
# for tests, in the test's process (tvl_station_double) or as a program of its
# own (StationDouble, driven through StationDoubleProcess).
set(tvl_station_double_sources
  ${CMAKE_CURRENT_LIST_DIR}/StationDouble.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StationFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StationDoubleProcess.cpp)

add_executable(StationDouble ${CMAKE_CURRENT_LIST_DIR}/StationDoubleMain.cpp ${tvl_station_double_sources})
target_link_libraries(StationDouble PRIVATE tvl_gxmessage tvl_ini tvl_vbrt Qt6::Core)
set_target_properties(StationDouble PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)

add_library(tvl_station_double STATIC ${tvl_station_double_sources})
target_link_libraries(tvl_station_double PUBLIC tvl_gxmessage tvl_ini tvl_vbrt Qt6::Core)
target_compile_definitions(tvl_station_double PRIVATE
  TVL_STATION_DOUBLE_PROGRAM="$<TARGET_FILE:StationDouble>")
# Whoever links the double can start its program.
add_dependencies(tvl_station_double StationDouble)
