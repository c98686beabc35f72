# The start every job program shares (tvl_jobstart): what it asks of its
# data folder, where a failed start is said, the line a run by hand ends
# with. No window library.
add_library(tvl_jobstart STATIC ${CMAKE_CURRENT_LIST_DIR}/JobStart.cpp)
target_link_libraries(tvl_jobstart PUBLIC tvl_joblog tvl_jobfile tvl_foundation_start tvl_foundation Qt6::Core)
