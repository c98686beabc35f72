# Remotegate, the remote-control web server program: its transport and the
# engine that answers requests, without widgets (tvl_remotegate_engine), its
# window (tvl_remotegate), and the executable on the station database's web
# data.
add_library(tvl_remotegate_engine STATIC
  ${CMAKE_CURRENT_LIST_DIR}/HttpTransport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PasswordGate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RemotegateEngine.cpp)
target_link_libraries(tvl_remotegate_engine PUBLIC
  tvl_webserver_core tvl_configobjects tvl_foundation Qt6::Network Qt6::Core)

add_library(tvl_remotegate STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Webserver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebserverSlots.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebserverRequest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebserverGlobal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QuitOnSignals.cpp)
target_link_libraries(tvl_remotegate PUBLIC
  tvl_remotegate_engine tvl_catalogue tvl_foundation_gui tvl_gxmessage tvl_skin tvl_widgets tvl_jet tvl_shell
  Qt6::Network Qt6::Widgets)

if(TARGET tvl_webserver_data)
  add_library(tvl_remotegate_station STATIC ${CMAKE_CURRENT_LIST_DIR}/StationServices.cpp)
  target_link_libraries(tvl_remotegate_station PUBLIC tvl_remotegate tvl_webserver_data)
  add_executable(Remotegate ${CMAKE_CURRENT_LIST_DIR}/RemotegateMain.cpp)
  target_link_libraries(Remotegate PRIVATE tvl_remotegate_station)
  add_dependencies(Remotegate tvl_resources)
endif()
