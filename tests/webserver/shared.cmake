# The web server's shared routines: time text and the live message-control test
# (checked against real processes started through gxmessage_peer).
tvl_test(test_webserver_shared LABEL webserver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MilliSecToMinTest.cpp ${CMAKE_CURRENT_LIST_DIR}/IsMsgWindowTest.cpp
  LIBS tvl_webserver_shared)
add_dependencies(test_webserver_shared gxmessage_peer)
