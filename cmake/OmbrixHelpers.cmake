# Shared build helpers.
set(OMBRIX_HELPERS_DIR ${CMAKE_CURRENT_LIST_DIR})
include(OmbrixInstall)

# ombrix_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <seconds>])
# Builds a GoogleTest program and registers each of its tests with CTest.
# Label "gui" marks tests that need a display stack; "netns" tests that
# create a private network namespace; "slow" long soak tests; "fast" the
# short twin of a slow table, whose cases the slow one runs longer.
function(ombrix_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(NOT OMBRIX_BUILD_TESTS)
    return()
  endif()
  # The long soaks run in the release flavour only; the others need not build them.
  if("slow" IN_LIST T_LABELS AND NOT OMBRIX_BUILD_SLOW_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  ombrix_test_program_build(${T_NAME})
  # A test reaches inside its own folder (src/ beside its tests/), never another's.
  set(owner ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(here ${owner} NAME)
  if(here STREQUAL "tests")
    get_filename_component(owner ${owner} DIRECTORY)
  endif()
  if(EXISTS ${owner}/src)
    target_include_directories(${T_NAME} PRIVATE ${owner}/src)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  # Test discovery cannot carry a list of labels, so several labels become one
  # joined by '-'; ctest's -L and -LE match by regular expression, so
  # "-LE slow" still finds "netns-slow".
  # Programs driven on a screen by input events and screenshots run alone, so
  # that neither another X server nor a loaded machine upsets their timing.
  set(serial FALSE)
  if("gui" IN_LIST labels)
    set(serial TRUE)
  endif()
  list(JOIN labels "-" labels)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT} RUN_SERIAL ${serial}
               ENVIRONMENT "OMBRIX_SOURCE_DIR=${CMAKE_SOURCE_DIR};OMBRIX_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# ombrix_test_program_build(<target>)
# How a test program compiles. Its own code is optimised for debugging only
# (-Og), whatever the flavour: full optimisation of code that checks results
# took most of a test file's compile time, while the code under test, in the
# libraries, keeps the flavour's flags. (-Og, not -O0: tests that check every
# byte of frames streaming at a fixed rate must keep pace on a loaded machine.)
# Its debug information is line tables only (-g1): enough for a failure's
# backtrace and a sanitizer's report to name file and line, at two thirds of
# the compile time of full debug information.
# No precompiled header: with one, ccache found none of the test objects again
# in a second build of the same tree, which cost more than the header saved.
function(ombrix_test_program_build target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Og> -g1)
endfunction()

# ombrix_build_paths(<target> <MACRO> <path> [<MACRO> <path>...])
# Paths of this build or tree that a program needs (programs, libraries,
# folders) become macros of a header "build_paths.h" generated for the
# target, included only by the sources that use them. The header holds them
# relative to the build folder or the tree and resolves them when the program
# runs, so that it reads the same, and every object hashes the same, in every
# checkout: the compiler cache finds them again.
function(ombrix_build_paths target)
  if(NOT TARGET ${target})
    return()
  endif()
  file(READ ${OMBRIX_HELPERS_DIR}/build_paths.h.in content)
  string(APPEND content "\n// Paths of this build for ${target}.\n")
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name value)
    cmake_path(NORMAL_PATH value OUTPUT_VARIABLE normal)
    string(FIND "${normal}/" "${CMAKE_BINARY_DIR}/" at)
    if(value MATCHES "^\\$<")  # a built file
      string(APPEND content "#define ${name} ::ombrix_build_paths::Under(false, \"$<PATH:RELATIVE_PATH,${value},${CMAKE_BINARY_DIR}>\")\n")
    elseif(at EQUAL 0)
      file(RELATIVE_PATH relative ${CMAKE_BINARY_DIR} ${normal})
      string(APPEND content "#define ${name} ::ombrix_build_paths::Under(false, \"${relative}\")\n")
    else()
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${normal})
      string(APPEND content "#define ${name} ::ombrix_build_paths::Under(true, \"${relative}\")\n")
    endif()
  endwhile()
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/build_paths/${target})
  file(GENERATE OUTPUT ${folder}/build_paths.h CONTENT "${content}")
  target_include_directories(${target} PRIVATE ${folder})
endfunction()

# ombrix_embed_files(<target> <file>...)
# Each file's bytes become a header "<file name>.inc", generated at build time
# on the target's include path, to be included as the body of an array
# initialiser. The object that embeds a file then holds no path of the
# checkout and hashes by the file's content: the compiler cache finds it
# again in every checkout, and never hands back one with a stale copy (it
# cannot cache an assembler .incbin at all).
function(ombrix_embed_files target)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/embedded/${target})
  foreach(file ${ARGN})
    get_filename_component(name ${file} NAME)
    add_custom_command(OUTPUT ${folder}/${name}.inc
      COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${folder}/${name}.inc -P ${OMBRIX_HELPERS_DIR}/embed_file.cmake
      DEPENDS ${file} ${OMBRIX_HELPERS_DIR}/embed_file.cmake
      COMMENT "Embedding ${name}" VERBATIM)
    target_sources(${target} PRIVATE ${folder}/${name}.inc)
  endforeach()
  target_include_directories(${target} PRIVATE ${folder})
endfunction()

# ombrix_export_map(<target> <version-script>)
# Restricts a shared library's dynamic symbols to an exact list.
function(ombrix_export_map target script)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${script})
endfunction()

# ombrix_shared_library(<name> CORE <core> SOURCES <files...> [ENTRY <files...>]
#                       EXPORTS <version-script> [EXPORT_COUNT <n>] [CXX_EXPORTS]
#                       [PUBLIC <libs...>] [PRIVATE <libs...>]
#                       [DESTINATION <folder>] [COMPONENT <component>] [FILES_BESIDE <files...>])
# The one recipe for a shared library with an exact export list. The code
# compiles once into the static <core> (include/ public, src/ private), which
# the folder's own tests link to reach inside; the shared <name> is the whole
# of <core> plus the ENTRY sources (the C exports), limited to the version
# script. A test checks that the built library exports exactly the names of
# the script's global section (and, given EXPORT_COUNT, that there are that many);
# a C++ library (CXX_EXPORTS) lists patterns instead and has no such test.
# The library installs with ombrix_install (lib/ unless DESTINATION says otherwise).
function(ombrix_shared_library name)
  cmake_parse_arguments(L "CXX_EXPORTS" "CORE;EXPORTS;EXPORT_COUNT;DESTINATION;COMPONENT" "SOURCES;ENTRY;PUBLIC;PRIVATE;FILES_BESIDE" ${ARGN})
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  add_library(${L_CORE} STATIC ${L_SOURCES})
  if(EXISTS ${folder}/include)
    target_include_directories(${L_CORE} PUBLIC ${folder}/include)
  endif()
  target_include_directories(${L_CORE} PRIVATE ${folder}/src)
  target_link_libraries(${L_CORE} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})

  if(L_ENTRY)
    add_library(${name} SHARED ${L_ENTRY})
    target_include_directories(${name} PRIVATE ${folder}/src)
  else()
    set(entry ${CMAKE_CURRENT_BINARY_DIR}/${name}_entry.cpp)
    if(NOT EXISTS ${entry})
      file(WRITE ${entry} "// Every export of this library lives in its core archive.\n")
    endif()
    add_library(${name} SHARED ${entry})
  endif()
  if(EXISTS ${folder}/include)
    target_include_directories(${name} PUBLIC ${folder}/include)
  endif()
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${L_CORE}>" ${L_PRIVATE} PUBLIC ${L_PUBLIC})
  ombrix_export_map(${name} ${L_EXPORTS})
  set(placement)
  foreach(option DESTINATION COMPONENT FILES_BESIDE)
    if(L_${option})
      list(APPEND placement ${option} ${L_${option}})
    endif()
  endforeach()
  ombrix_install(${name} ${placement})

  if(OMBRIX_BUILD_TESTS AND NOT L_CXX_EXPORTS)
    add_test(NAME ${name}_exports_match_map
      COMMAND bash ${OMBRIX_HELPERS_DIR}/check_exports.sh $<TARGET_FILE:${name}> ${L_EXPORTS} ${L_EXPORT_COUNT})
    set_tests_properties(${name}_exports_match_map PROPERTIES LABELS unit)
  endif()
endfunction()
