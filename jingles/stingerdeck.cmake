# The jingle player's logic without widgets (tvl_stingerdeck): its slots,
# players, station messages and watchdog.
add_library(tvl_stingerdeck STATIC
  ${CMAKE_CURRENT_LIST_DIR}/JingleValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JinglePanelState.h
  ${CMAKE_CURRENT_LIST_DIR}/JingleSlots.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Stingerdeck.cpp)
target_link_libraries(tvl_stingerdeck PUBLIC
  tvl_cuepoints tvl_library tvl_configobjects tvl_foundation tvl_gxmplay tvl_gxmessage
  tvl_jet tvl_vbrt Qt6::Core)
