# Intake: reads audio files into the staging table and commits them into the
# library. Its logic without windows, then the windows and the program.
add_library(tvl_intake STATIC
  ${CMAKE_CURRENT_LIST_DIR}/IntakeSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IntakeDatabase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mod_SQLSatements.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IntakeTexts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioFileReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReadAhead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileIdentity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IntakeErrorLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Mp3Intake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IntakeCommit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReadFilesController.cpp)
target_link_libraries(tvl_intake PUBLIC tvl_intake_scan tvl_catalogue tvl_gxmplay tvl_jet
  tvl_foundation Qt6::Core PRIVATE Qt6::Gui)

add_library(tvl_intake_gui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/frmReadFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmProgressImport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ToolsSkin.cpp)
target_link_libraries(tvl_intake_gui PUBLIC tvl_intake tvl_importer_gui tvl_skin Qt6::Widgets)

add_executable(Intake ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(Intake PRIVATE tvl_intake_gui tvl_foundation_gui)
