# The server program: its window in process on stand-in services, and the
# program itself on a temporary data folder with the station double.
add_library(tvl_http_client STATIC ${CMAKE_CURRENT_LIST_DIR}/HttpClient.cpp ${CMAKE_CURRENT_LIST_DIR}/NetworkNamespace.cpp)
target_link_libraries(tvl_http_client PUBLIC tvl_ini Qt6::Network Qt6::Core tvl_testenv)

# The transport and the engine without a window, on stand-in services and on
# the station database's.
tvl_test(webserver_remotegate_engine_test LABEL webserver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemotegateEngineTest.cpp
  LIBS tvl_remotegate_engine tvl_remotegate_station tvl_http_client tvl_fixture_db tvl_datafolder_fixture)

tvl_test(webserver_remotegate_window_test LABEL webserver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemotegateWindowTest.cpp
  LIBS tvl_remotegate tvl_http_client tvl_station_double tvl_datafolder_fixture tvl_ini)

if(TARGET Remotegate)
  tvl_test(webserver_remotegate_user_tab_test LABEL webserver
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemotegateUserTabTest.cpp
    LIBS tvl_remotegate_station tvl_http_client tvl_fixture_db tvl_datafolder_fixture tvl_ini)

  # The program on a temporary data folder, for these tests and the browser's.
  add_library(tvl_remotegate_process STATIC ${CMAKE_CURRENT_LIST_DIR}/RemotegateProcess.cpp)
  target_link_libraries(tvl_remotegate_process PUBLIC tvl_http_client tvl_fixture_db tvl_ini tvl_jet tvl_testenv Qt6::Network Qt6::Core)
  add_dependencies(tvl_remotegate_process Remotegate)

  tvl_test(webserver_remotegate_program_test LABEL webserver
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemotegateProgramTest.cpp
    LIBS tvl_remotegate_process tvl_http_client tvl_station_double)
  add_dependencies(webserver_remotegate_program_test Remotegate)
endif()
