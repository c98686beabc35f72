# The window and panels of the jingle player (tvl_stingerdeck_forms) and the
# Stingerdeck program.
add_library(tvl_stingerdeck_forms STATIC
  ${CMAKE_CURRENT_LIST_DIR}/JinglePanel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmStingerdeck.cpp)
target_link_libraries(tvl_stingerdeck_forms PUBLIC
  tvl_stingerdeck tvl_skin tvl_foundation_gui Qt6::Widgets)

add_executable(Stingerdeck ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(Stingerdeck PRIVATE tvl_stingerdeck_forms)
add_dependencies(Stingerdeck tvl_resources)
