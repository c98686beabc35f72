# Web server building blocks: HTTP framing, parser and replies, string
# builder, JSON writer and reader, script evaluator, player status record,
# name-value texts. No widgets: the script evaluator's dialogs come from the
# caller (webserver/gui.cmake has the message-box ones).
add_library(tvl_webserver_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/cStringBuilder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JSON.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tvlJson.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cJSONScript.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base64deenc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RemoteUser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RemoteUsers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClientNetwork.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BackgroundWrites.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpFraming.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TvlCurrentStatus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CGI.cpp)
target_link_libraries(tvl_webserver_core PUBLIC tvl_foundation tvl_vbrt Qt6::Network Qt6::Core)
