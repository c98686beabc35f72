# Waveform pictures and tempo estimation on decoded audio.
add_library(tvl_gxmplay_analysis STATIC
  WaveformAnalysis.cpp
  TempoAnalysis.cpp)
target_link_libraries(tvl_gxmplay_analysis PUBLIC tvl_gxmplay Qt6::Core)
