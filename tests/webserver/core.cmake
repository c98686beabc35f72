tvl_test(webserver_core_test LABEL webserver
  SOURCES StringBuilderTest.cpp JsonWriterTest.cpp JsonReaderTest.cpp RequestTest.cpp
          StatusRecordTest.cpp CgiTest.cpp
  LIBS tvl_webserver_core tvl_datafolder_fixture)
