tvl_test(test_phonetic LABEL foundation SOURCES PhoneticKeyTest.cpp LIBS tvl_configobjects)
