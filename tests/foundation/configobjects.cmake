# Catalogue access classes, phonetic key and in-process message bus.
tvl_test(foundation_phonetic_test LABEL foundation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PhoneticKeyTest.cpp
  LIBS tvl_configobjects)
tvl_test(foundation_messagebus_test LABEL foundation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MessageBusTest.cpp
  LIBS tvl_configobjects tvl_datafolder_fixture)
tvl_test(foundation_configobjects_test LABEL foundation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConfigObjectsTest.cpp
  LIBS tvl_configobjects tvl_datafolder_fixture)
