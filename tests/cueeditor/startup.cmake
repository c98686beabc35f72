# Start-up, settings, hand-over file, waveform cache and structure copier.
add_library(tvl_cueeditor_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/CuesmithFixture.cpp)
target_link_libraries(tvl_cueeditor_fixture PUBLIC tvl_cueeditor tvl_datafolder_fixture tvl_fixture_db)

tvl_test(cueeditor_startup_test LABEL cueeditor
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/HandOverTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ImageCacheTest.cpp ${CMAKE_CURRENT_LIST_DIR}/CreateDbTest.cpp
  LIBS tvl_cueeditor_fixture tvl_station_double)

# The waveform view and the monitor panel.
add_library(tvl_cueeditor_panel_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/PanelFixture.cpp)
target_link_libraries(tvl_cueeditor_panel_fixture PUBLIC tvl_cueeditor_fixture tvl_cueeditor_panel Qt6::Test)
tvl_test(cueeditor_panel_test LABEL cueeditor
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ViewSampleTest.cpp ${CMAKE_CURRENT_LIST_DIR}/PanelTest.cpp
  LIBS tvl_cueeditor_panel_fixture)

tvl_test(cueeditor_panel_screenshot_test LABEL cueeditor
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PanelScreenshotTest.cpp
  LIBS tvl_cueeditor_panel_fixture tvl_cueeditor_forms)

# The editor window's logic with the station double.
add_library(tvl_cueeditor_editor_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/EditorFixture.cpp)
target_link_libraries(tvl_cueeditor_editor_fixture PUBLIC
  tvl_cueeditor_panel_fixture tvl_cueeditor_editor tvl_station_double)
tvl_test(cueeditor_editor_test LABEL cueeditor
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EditorTest.cpp ${CMAKE_CURRENT_LIST_DIR}/DialogTest.cpp
  LIBS tvl_cueeditor_editor_fixture)

tvl_test(cueeditor_window_test LABEL cueeditor
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WindowTest.cpp ${CMAKE_CURRENT_LIST_DIR}/CuepointDialogTest.cpp
  LIBS tvl_cueeditor_panel_fixture tvl_cueeditor_forms tvl_station_double)

tvl_test(cueeditor_program_test LABEL cueeditor
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProgramTest.cpp
  LIBS tvl_cueeditor_fixture tvl_station_double tvl_ini)
add_dependencies(cueeditor_program_test Cuesmith)
