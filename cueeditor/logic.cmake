# Cuesmith's logic without windows: settings, hand-over record, waveform
# cache and structure copier, driven by the forms and by the tests.
add_library(tvl_cueeditor STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CuesmithInterface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VirtualKeys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVLCreateDB.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cls_LoadImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mod_SampleMixer.cpp)
target_link_libraries(tvl_cueeditor PUBLIC
  tvl_configobjects tvl_foundation tvl_library tvl_jet tvl_safewrite tvl_shell tvl_vbrt Qt6::Core Qt6::Gui)

# The monitor panel and the waveform views without their widgets.
add_library(tvl_cueeditor_panel STATIC
  ${CMAKE_CURRENT_LIST_DIR}/TrackFrames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ViewSampleModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SamplePanelModel.cpp)
target_link_libraries(tvl_cueeditor_panel PUBLIC
  tvl_cueeditor tvl_gxmplay tvl_foundation Qt6::Core Qt6::Gui)

# The editor window's logic, the cue-point list and dialog without widgets.
add_library(tvl_cueeditor_editor STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CuepointDialogModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CuePointsModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SampleMixerModel.cpp)
target_link_libraries(tvl_cueeditor_editor PUBLIC
  tvl_cueeditor_panel tvl_cuepoints tvl_gxmessage tvl_foundation Qt6::Core)
