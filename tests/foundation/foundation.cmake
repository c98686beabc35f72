# Registry values and data folder, INI access, suite settings.
tvl_test(test_foundation_datafolder LABEL foundation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModApiTest.cpp
  LIBS tvl_datafolder_fixture)
tvl_test(test_foundation_settings LABEL foundation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ToolBoxTest.cpp ${CMAKE_CURRENT_LIST_DIR}/GlobalValuesTest.cpp
  LIBS tvl_datafolder_fixture)
tvl_test(test_foundation_gui LABEL foundation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SetWindowOrderTest.cpp
  LIBS tvl_foundation_gui)
tvl_test(test_foundation_chores LABEL foundation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProgramChoresTest.cpp
  LIBS tvl_foundation_gui)
