# The job file "Taskherald.ini": reading a job's attributes and writing a job's
# registration (tvl_jobfile), linked by every scheduled job and the scheduler.
add_library(tvl_jobfile STATIC ${CMAKE_CURRENT_LIST_DIR}/JobFile.cpp)
target_link_libraries(tvl_jobfile PUBLIC tvl_foundation tvl_vbrt Qt6::Core PRIVATE tvl_gxmessage)
