# The web server's data: web users and their tables, client admission, the
# library queries of the web interface, wish lists and the player's todo rows,
# the track field record and the configuration table classes.
add_library(tvl_webserver_data STATIC
  ${CMAKE_CURRENT_LIST_DIR}/WebUsers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebUsersConnections.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WerbserverDatenbankAbfragen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GetFIDData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConfigFields.cpp)
target_link_libraries(tvl_webserver_data PUBLIC tvl_webserver_core tvl_configobjects tvl_jet
  tvl_foundation PkgConfig::SODIUM)
