# Waveform pictures and tempo estimation on decoded audio, and the control's
# operations that run them. They are part of the control's library;
# tvl_gxmplay_analysis names that part for those who link it for it.
target_sources(tvl_gxmplay PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WaveformAnalysis.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TempoAnalysis.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TempoChooser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OnsetCorrelation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GXMPlay3Analysis.cpp)
add_library(tvl_gxmplay_analysis INTERFACE)
target_link_libraries(tvl_gxmplay_analysis INTERFACE tvl_gxmplay)
