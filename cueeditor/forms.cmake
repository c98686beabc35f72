# Cuesmith's widgets: thin forms that show the logic's state and forward input.
add_library(tvl_cueeditor_forms STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ViewSample.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SamplePanel.cpp)
target_link_libraries(tvl_cueeditor_forms PUBLIC tvl_cueeditor_panel tvl_skin tvl_widgets Qt6::Widgets)
