# Catalogue access classes, phonetic key and in-process message bus.
add_library(tvl_configobjects STATIC
  PhoneticKey.h PhoneticKey.cpp)
target_link_libraries(tvl_configobjects PUBLIC Qt6::Core)
