# Shared build helpers.

# ombrix_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <seconds>])
# Builds a GoogleTest program and registers each of its tests with CTest.
# Label "gui" marks tests that need a display stack; "netns" tests that
# create a private network namespace; "slow" long soak tests.
function(ombrix_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(NOT OMBRIX_BUILD_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  # Test discovery cannot carry a list of labels, so several labels become one
  # joined by '-'; ctest's -L and -LE match by regular expression, so
  # "-LE slow" still finds "netns-slow".
  list(JOIN labels "-" labels)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "OMBRIX_SOURCE_DIR=${CMAKE_SOURCE_DIR};OMBRIX_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# ombrix_export_map(<target> <version-script>)
# Restricts a shared library's dynamic symbols to an exact list.
function(ombrix_export_map target script)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${script})
endfunction()
