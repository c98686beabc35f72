tvl_test(test_phonetic LABEL foundation SOURCES PhoneticKeyTest.cpp LIBS tvl_configobjects)
tvl_test(test_messagebus LABEL foundation SOURCES MessageBusTest.cpp LIBS tvl_configobjects)
