# Registry values and data folder, INI access, suite settings.
tvl_test(foundation_datafolder_test LABEL foundation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModApiTest.cpp
  LIBS tvl_datafolder_fixture tvl_configobjects tvl_small_fs)
tvl_test(foundation_settings_test LABEL foundation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ToolBoxTest.cpp ${CMAKE_CURRENT_LIST_DIR}/GlobalValuesTest.cpp
  LIBS tvl_datafolder_fixture)
tvl_test(foundation_gui_test LABEL foundation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SetWindowOrderTest.cpp
  LIBS tvl_foundation_gui)
tvl_test(foundation_chores_test LABEL foundation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProgramChoresTest.cpp
  LIBS tvl_foundation_gui)
tvl_test(foundation_shared_test LABEL foundation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MilliSecToMinTest.cpp ${CMAKE_CURRENT_LIST_DIR}/IsMsgWindowTest.cpp
  LIBS tvl_foundation tvl_gxmessage)
# The message-control test is checked against real processes started through
# gxmessage_peer.
add_dependencies(foundation_shared_test gxmessage_peer)
# Every program started for real on a data folder it cannot use.
tvl_test(foundation_startfailure_test LABEL foundation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StartFailureRunTest.cpp
  LIBS tvl_datafolder_fixture tvl_small_fs)
add_dependencies(foundation_startfailure_test Remotegate Artgallery Cuesmith Stingerdeck Intake Pulsemeter
  Taskherald Soundexer Diskwaker Branchsync Vaultpacker Labelsmith Rollwarden)
