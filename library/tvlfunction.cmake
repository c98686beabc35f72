# The library access class TVLFunction and its records (tvl_library): one
# file per part of the class, and the helpers they share.
add_library(tvl_library STATIC
  ${CMAKE_CURRENT_LIST_DIR}/TVLFunction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVLFunctionSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVLFunctionStyles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVLFunctionTrackRecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVLFunctionAudioFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVLFunctionEntryLoading.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVLFunctionEntryCommand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVLFunctionPlaylistCursor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVLFunctionTrackEdits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVLFunctionPlaylists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVLFunctionTreeFlags.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVLFunctionPlayStatistics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVLFunctionEntryUpdates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QueueTrackChange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVLMixStyle.h
  ${CMAKE_CURRENT_LIST_DIR}/TvlEQStyle.h)
target_link_libraries(tvl_library PUBLIC tvl_jet tvl_vbrt tvl_foundation tvl_configobjects Qt6::Core)
