# Cuesmith's logic without windows: settings, hand-over record, waveform
# cache and structure copier, driven by the forms and by the tests.
add_library(tvl_cueeditor STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CuesmithInterface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VirtualKeys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVLCreateDB.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cls_LoadImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mod_SampleMixer.cpp)
target_link_libraries(tvl_cueeditor PUBLIC
  tvl_configobjects tvl_foundation tvl_jet tvl_vbrt Qt6::Core Qt6::Gui)
