# Catalogue access classes, phonetic key and in-process message bus.
tvl_test(test_phonetic LABEL foundation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PhoneticKeyTest.cpp
  LIBS tvl_configobjects)
tvl_test(test_messagebus LABEL foundation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MessageBusTest.cpp
  LIBS tvl_configobjects tvl_datafolder_fixture)
tvl_test(test_configobjects LABEL foundation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConfigObjectsTest.cpp
  LIBS tvl_configobjects tvl_datafolder_fixture)
