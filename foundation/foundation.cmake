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
target_link_libraries(tvl_foundation PUBLIC tvl_ini tvl_registry tvl_safewrite tvl_shell tvl_vbrt Qt6::Core PRIVATE tvl_gxmessage)

# The start of every program, jobs included: one instance per data folder,
# and a failed start said where a person looks. No window library: a job
# links this alone.
add_library(tvl_foundation_start STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StartFailure.cpp)
target_link_libraries(tvl_foundation_start PUBLIC tvl_foundation tvl_configobjects Qt6::Core Qt6::Network)

# Window routines for programs with windows: window order, the window a
# later start raises, a failed start in a message box.
add_library(tvl_foundation_gui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SetWindowOrder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SingleInstanceWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StartFailureBox.cpp)
target_link_libraries(tvl_foundation_gui PUBLIC tvl_foundation_start Qt6::Widgets)
