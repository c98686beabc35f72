# Catalogue access classes, phonetic key and in-process message bus.
add_library(tvl_configobjects STATIC
  PhoneticKey.h PhoneticKey.cpp
  TVLMessage.h TVLMessage.cpp TVLErrorMessage.h
  TVLMessageBus.h TVLMessageBus.cpp)
target_link_libraries(tvl_configobjects PUBLIC tvl_vbrt Qt6::Core)
