tvl_test(webserver_data_test LABEL webserver
  SOURCES WebUsersTest.cpp QueriesTest.cpp WishesTest.cpp RecordsTest.cpp
  LIBS tvl_webserver_data tvl_fixture_db tvl_datafolder_fixture)
