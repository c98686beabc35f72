# The script evaluator's dialogs as Qt message and input boxes, for programs
# with windows (tvl_webserver_gui).
add_library(tvl_webserver_gui STATIC ${CMAKE_CURRENT_LIST_DIR}/ScriptMessageBoxes.cpp)
target_link_libraries(tvl_webserver_gui PUBLIC tvl_webserver_core Qt6::Widgets)
