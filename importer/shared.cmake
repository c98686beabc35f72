# The importer's folder scanner and disc id, without windows.
add_library(tvl_intake_scan STATIC
  ${CMAKE_CURRENT_LIST_DIR}/FileScan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CDDiscID.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImporterDialogs.h)
target_link_libraries(tvl_intake_scan PUBLIC tvl_importcommon tvl_foundation tvl_configobjects tvl_safewrite tvl_shell tvl_vbrt Qt6::Core)

# The message box and the folder picker.
add_library(tvl_importer_gui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/frmMsg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mod_OrdnerWaehlen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WidgetDialogs.cpp)
target_link_libraries(tvl_importer_gui PUBLIC tvl_intake_scan tvl_skin tvl_ini Qt6::Widgets)
