# The library access class TVLFunction and its records (tvl_library).
add_library(tvl_library STATIC
  ${CMAKE_CURRENT_LIST_DIR}/TVLFunction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVLMixStyle.h
  ${CMAKE_CURRENT_LIST_DIR}/TvlEQStyle.h)
target_link_libraries(tvl_library PUBLIC tvl_jet tvl_vbrt tvl_foundation tvl_configobjects Qt6::Core)
