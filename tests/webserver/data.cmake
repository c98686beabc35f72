tvl_test(webserver_data_test LABEL webserver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WebUsersTest.cpp ${CMAKE_CURRENT_LIST_DIR}/QueriesTest.cpp ${CMAKE_CURRENT_LIST_DIR}/WishesTest.cpp ${CMAKE_CURRENT_LIST_DIR}/RecordsTest.cpp
  LIBS tvl_webserver_data tvl_fixture_db tvl_datafolder_fixture)
