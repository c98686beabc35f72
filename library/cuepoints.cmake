# The cue points of a track and their collection (tvl_cuepoints), without
# widgets: the jingle player keeps its slot records in it, the cue editor
# loads and saves a track's cue points through it.
add_library(tvl_cuepoints STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CuePoint.h
  ${CMAKE_CURRENT_LIST_DIR}/CuePointAll.cpp)
target_link_libraries(tvl_cuepoints PUBLIC tvl_library tvl_jet tvl_vbrt tvl_foundation Qt6::Core)
