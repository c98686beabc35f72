# Web server building blocks: HTTP parser and replies, string builder, JSON
# writer and reader, script evaluator, player status record, name-value texts.
add_library(tvl_webserver_core STATIC
  cStringBuilder.cpp JSON.cpp tvlJson.cpp cJSONScript.cpp
  base64deenc.cpp RemoteUser.cpp RemoteUsers.cpp request.cpp response.cpp
  TvlCurrentStatus.cpp CGI.cpp)
target_link_libraries(tvl_webserver_core PUBLIC tvl_foundation tvl_vbrt Qt6::Core Qt6::Widgets)
