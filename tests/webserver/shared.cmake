# The web server's shared routines: time text and the live message-control test
# (checked against real processes started through gxmessage_peer).
tvl_test(webserver_shared_test LABEL webserver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MilliSecToMinTest.cpp ${CMAKE_CURRENT_LIST_DIR}/IsMsgWindowTest.cpp
  LIBS tvl_webserver_shared)
add_dependencies(webserver_shared_test gxmessage_peer)
