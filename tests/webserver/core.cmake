tvl_test(webserver_core_test LABEL webserver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StringBuilderTest.cpp ${CMAKE_CURRENT_LIST_DIR}/JsonWriterTest.cpp ${CMAKE_CURRENT_LIST_DIR}/JsonReaderTest.cpp ${CMAKE_CURRENT_LIST_DIR}/RequestTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StatusRecordTest.cpp ${CMAKE_CURRENT_LIST_DIR}/CgiTest.cpp
  LIBS tvl_webserver_core tvl_datafolder_fixture)
