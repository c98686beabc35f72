# Catalogue access classes, phonetic key and in-process message bus.
add_library(tvl_configobjects STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ConfigObject.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConfigObjects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhoneticKey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVLMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVLMessageBus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProgramContext.cpp)
target_link_libraries(tvl_configobjects PUBLIC tvl_foundation tvl_vbrt Qt6::Core)
