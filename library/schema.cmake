# Station database schema and stored queries (tvl_library_schema), and the
# empty station database the build puts into the program folder.
add_library(tvl_library_schema STATIC ${CMAKE_CURRENT_LIST_DIR}/StationSchema.cpp)
target_link_libraries(tvl_library_schema PUBLIC tvl_jet PRIVATE tvl_audiogenie)

add_executable(tvl_make_station_db ${CMAKE_CURRENT_LIST_DIR}/MakeStationDb.cpp)
target_link_libraries(tvl_make_station_db PRIVATE tvl_library_schema Qt6::Core)
set_target_properties(tvl_make_station_db PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

add_custom_command(
  OUTPUT ${TVL_BIN_DIR}/tavolier.mdb
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TVL_BIN_DIR}
  COMMAND tvl_make_station_db ${TVL_BIN_DIR}/tavolier.mdb
  DEPENDS tvl_make_station_db
  COMMENT "Creating the empty station database")
add_custom_target(tvl_station_db ALL DEPENDS ${TVL_BIN_DIR}/tavolier.mdb)
