# Registry values and data folder, INI access, suite settings, the time text
# of track lengths and the live message-control test.
add_library(tvl_foundation STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Mod_API.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ToolBox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GlobalValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RunMark.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SiblingProgram.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WorkerThreads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Mod_MilliSecToMin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IsMsgWindow.cpp)
target_link_libraries(tvl_foundation PUBLIC tvl_ini tvl_registry tvl_shell tvl_vbrt Qt6::Core PRIVATE tvl_gxmessage)

# Window routines for programs with windows: window order, one instance per data folder.
add_library(tvl_foundation_gui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SetWindowOrder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StartFailure.cpp)
target_link_libraries(tvl_foundation_gui PUBLIC tvl_foundation tvl_configobjects Qt6::Widgets Qt6::Network)
