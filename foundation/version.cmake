# The program's version text, from the project version.
target_sources(tvl_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/VersionText.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/VersionText.cpp
  PROPERTIES COMPILE_DEFINITIONS TVL_VERSION="${PROJECT_VERSION}")
