# Helpers shared by every folder's CMakeLists.txt.
#
# One style for every folder: its CMakeLists.txt lists sources as
# ${CMAKE_CURRENT_LIST_DIR}/<file>; a folder that several pieces of work
# share keeps one <piece>.cmake per piece, written the same way and included
# by tvl_include_parts() at the end of its CMakeLists.txt (never by an
# include() of its own). Tests are tvl_test(<folder>_<piece>_test LABEL
# <folder> ...), benchmarks tvl_bench(bench_<folder>...).

function(tvl_add_folders)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_BINARY_DIR}/${dir})
    endif()
  endforeach()
endfunction()

# make sanitize also checks conversions from floating point to integers that
# do not fit (a huge frame number or coordinate turned into an int), which
# "undefined" alone leaves out. The options come here, after the top-level
# AddressSanitizer and UndefinedBehaviorSanitizer ones, so every folder gets
# them.
if(TVL_SANITIZE)
  add_compile_options(-fsanitize=float-cast-overflow -fno-sanitize-recover=float-cast-overflow)
  add_link_options(-fsanitize=float-cast-overflow)
endif()

# Labels whose tests show windows and whose leaks the sanitizer build does not
# check, for when the offscreen platform, fontconfig or the style keep caches
# until the process ends (tests/sanitize/lsan.supp holds the narrow
# suppressions first). Today none is needed: every label, windows included,
# runs with leak checking on and the whole suite is free of leaks.
set(TVL_WINDOW_LABELS)

# tvl_test(<name> LABEL <folder> [WINDOWS] SOURCES <files...> LIBS <targets...>)
# A GoogleTest executable registered with CTest under the folder's label.
# Tests run headless, on the null sound device, in their own temporary folders
# (see tests/support/TestEnv.h). WINDOWS exempts a single test from leak
# checking as TVL_WINDOW_LABELS exempts a whole label.
function(tvl_test name)
  cmake_parse_arguments(T "WINDOWS" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tvl_testenv GTest::gtest Qt6::Test)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(env "QT_QPA_PLATFORM=offscreen;TAVOLIER_AUDIO_DEVICE=null;TVL_BIN_DIR=${TVL_BIN_DIR};TVL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(TVL_SANITIZE)
    # Instrumented code runs several times slower.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 4")
    if(T_WINDOWS OR T_LABEL IN_LIST TVL_WINDOW_LABELS)
      set(leaks 0)
    else()
      set(leaks 1)
    endif()
    list(APPEND env "ASAN_OPTIONS=detect_leaks=${leaks}:abort_on_error=0:detect_stack_use_after_return=0"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
      "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/sanitize/lsan.supp")
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABEL}"
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "${env}")
endfunction()

# tvl_bench(<name> [MAIN] SOURCES <files...> LIBS <targets...>)
# MAIN: the benchmark takes the shared main of bench/BenchMain.cpp.
function(tvl_bench name)
  cmake_parse_arguments(B "MAIN" "" "SOURCES;LIBS" ${ARGN})
  if(B_MAIN)
    list(APPEND B_SOURCES ${CMAKE_SOURCE_DIR}/bench/BenchMain.cpp)
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} tvl_testenv benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/bin)
endfunction()

# A folder shared by several pieces of work keeps one *.cmake file per piece;
# its CMakeLists.txt only calls this.
macro(tvl_include_parts)
  file(GLOB _tvl_parts ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _tvl_parts)
  foreach(_tvl_part IN LISTS _tvl_parts)
    include(${_tvl_part})
  endforeach()
endmacro()
