# Routines of the web server that other programs link: the live message-control
# test and the time text.
add_library(tvl_webserver_shared STATIC
  ${CMAKE_CURRENT_LIST_DIR}/IsMsgWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Mod_MilliSecToMin.cpp)
target_link_libraries(tvl_webserver_shared PUBLIC tvl_gxmessage Qt6::Core)
