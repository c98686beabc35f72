# The importer's routines without windows: tag record, folder scanner, disc id.
add_library(tvl_importer_shared STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Mod_Set_ID3_TAG.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileScan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CDDiscID.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImporterDialogs.h)
target_link_libraries(tvl_importer_shared PUBLIC tvl_importcommon tvl_foundation tvl_configobjects tvl_shell tvl_vbrt Qt6::Core)

# The message box and the folder picker.
add_library(tvl_importer_gui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/frmMsg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mod_OrdnerWaehlen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WidgetDialogs.cpp)
target_link_libraries(tvl_importer_gui PUBLIC tvl_importer_shared tvl_skin tvl_ini Qt6::Widgets)
