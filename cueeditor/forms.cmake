# Cuesmith's widgets: thin forms that show the logic's state and forward input.
add_library(tvl_cueeditor_forms STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ViewSample.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SamplePanel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PictureLoader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CuePoints.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmCuepoint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmSampleMixer.cpp)
target_link_libraries(tvl_cueeditor_forms PUBLIC
  tvl_cueeditor_editor tvl_skin tvl_widgets tvl_foundation_gui Qt6::Widgets)

# The program.
add_executable(Cuesmith ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(Cuesmith PRIVATE tvl_cueeditor_forms)
add_dependencies(Cuesmith tvl_resources)
