# The job log routine every job program links (tvl_joblog).
add_library(tvl_joblog STATIC ${CMAKE_CURRENT_LIST_DIR}/GlobalAutosave.cpp)
target_link_libraries(tvl_joblog PUBLIC tvl_safewrite tvl_shell tvl_vbrt Qt6::Core)
