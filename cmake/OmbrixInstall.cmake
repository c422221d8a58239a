# Installation: one relocatable root (by default /opt/ombrix, the folder that
# OMBRIX_CAM_ROOT names) laid out as the programs look for each other:
#   bin/              programs (Stagedrv's udev rule beside it)
#   lib/              shared libraries, OmbrixTL40.cti beside the system library
#   lib/CLProtocol/   the Camera Link driver folder (beside libCLProtocol.so)
#   include/, lib/pkgconfig/, lib/cmake/   the SDKs
#   share/ombrix/     udev rules, description files
# Components: "suite" (everything a user needs), "examples" (the simulators and
# the example programs), and "system" and "examples_system" (their files
# outside the root, which only the Debian packages install: never part of a
# plain `cmake --install`).
set(OMBRIX_INSTALL_ROOT /opt/ombrix)
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX ${OMBRIX_INSTALL_ROOT} CACHE PATH "Installation root" FORCE)
endif()
set(OMBRIX_LIBRARY_DIR lib)
# The suite's version in four places (major.minor.build.revision), as the
# About boxes show a library's file version.
set(OMBRIX_FILE_VERSION)
foreach(part MAJOR MINOR PATCH TWEAK)
  set(value "${PROJECT_VERSION_${part}}")
  if("${value}" STREQUAL "")
    set(value 0)
  endif()
  list(APPEND OMBRIX_FILE_VERSION ${value})
endforeach()
list(JOIN OMBRIX_FILE_VERSION "." OMBRIX_FILE_VERSION)

# No path of this tree or its build folder in any built file (debug
# information, __FILE__): both are named by neutral folders. The compiler
# cache rewrites these options relative to its base folder, so objects are
# still shared across checkouts.
add_compile_options(
  "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=/usr/src/ombrix"
  "-ffile-prefix-map=${CMAKE_BINARY_DIR}=/usr/src/ombrix/build")

# ombrix_install(<targets...> [COMPONENT <component>] [DESTINATION <folder>]
#                [FILES_BESIDE <files...>])
# Installs programs (to bin/) and shared libraries (to lib/, or DESTINATION),
# each with a RUNPATH relative to its own folder that reaches lib/, so that
# the root works wherever it lies. FILES_BESIDE go into the same folder.
function(ombrix_install)
  cmake_parse_arguments(I "" "COMPONENT;DESTINATION" "FILES_BESIDE" ${ARGN})
  if(NOT I_COMPONENT)
    set(I_COMPONENT suite)
  endif()
  foreach(target IN LISTS I_UNPARSED_ARGUMENTS)
    get_target_property(type ${target} TYPE)
    set(destination ${I_DESTINATION})
    if(NOT destination)
      if(type STREQUAL "EXECUTABLE")
        set(destination bin)
      else()
        set(destination ${OMBRIX_LIBRARY_DIR})
      endif()
    endif()
    file(RELATIVE_PATH to_libraries /root/${destination} /root/${OMBRIX_LIBRARY_DIR})
    string(REGEX REPLACE "/$" "" to_libraries "${to_libraries}")
    set(runpath "$ORIGIN")
    if(to_libraries)
      string(APPEND runpath "/${to_libraries}")
    endif()
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${runpath}")
    # A shared library carries the suite's version the Linux way: the file
    # lib<Name>.so.<version>, its soname lib<Name>.so.<major>, and the link
    # lib<Name>.so that programs, the .cti and the driver folder load by.
    # The About boxes read the version from the file a link leads to.
    if(type STREQUAL "SHARED_LIBRARY")
      set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    endif()
    install(TARGETS ${target}
      RUNTIME DESTINATION ${destination} COMPONENT ${I_COMPONENT}
      LIBRARY DESTINATION ${destination} COMPONENT ${I_COMPONENT})
    if(type STREQUAL "EXECUTABLE")
      # Every installed program answers --help and --version through the one helper.
      target_link_libraries(${target} PRIVATE ombrix_program_help)
      ombrix_program_manual(${target} ${I_COMPONENT})
    endif()
    if(I_FILES_BESIDE)
      install(FILES ${I_FILES_BESIDE} DESTINATION ${destination} COMPONENT ${I_COMPONENT})
    endif()
  endforeach()
endfunction()

# ombrix_program_manual(<program> <component>)
# The program's manual page, made from its --help (which every installed
# program answers through support/program_help.h), in share/man/man1 of the
# root, where man finds it beside bin/. A sanitizer build's programs are not
# run to make it: only the release flavour is installed for users.
function(ombrix_program_manual program component)
  if(OMBRIX_SANITIZE OR OMBRIX_TSAN)
    return()
  endif()
  set(page ${CMAKE_BINARY_DIR}/man/man1/${program}.1.gz)
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DOUTPUT=${page}
            -DSUITE_VERSION=${PROJECT_VERSION} -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/help_to_manual.cmake
    VERBATIM)
  install(FILES ${page} DESTINATION share/man/man1 COMPONENT ${component})
endfunction()

# ombrix_sdk_package(<target> PKG_CONFIG <name> DESCRIPTION <text> HEADERS <files...>)
# Installs an SDK's headers with a pkg-config file (lib/pkgconfig/<name>.pc)
# and a CMake package (find_package(<target>) gives <target>::<target>). The
# CMake package finds the root from its own place; the pkg-config file names
# the root it is installed to (made at install time, so that its paths are
# plain ones: pkg-config does not shorten "lib/pkgconfig/../.."), and
# pkg-config --define-prefix serves a root moved after.
function(ombrix_sdk_package target)
  cmake_parse_arguments(S "" "PKG_CONFIG;DESCRIPTION" "HEADERS" ${ARGN})
  install(FILES ${S_HEADERS} DESTINATION include COMPONENT suite)
  set(OMBRIX_SDK_NAME ${target})
  set(OMBRIX_SDK_DESCRIPTION "${S_DESCRIPTION}")
  set(OMBRIX_SDK_LIBRARY ${CMAKE_SHARED_LIBRARY_PREFIX}${target}${CMAKE_SHARED_LIBRARY_SUFFIX})
  set(OMBRIX_SDK_SONAME ${OMBRIX_SDK_LIBRARY}.${PROJECT_VERSION_MAJOR})
  set(OMBRIX_SDK_VERSION ${PROJECT_VERSION})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/sdk_package)
  install(CODE "
    set(OMBRIX_SDK_NAME \"${target}\")
    set(OMBRIX_SDK_DESCRIPTION \"${S_DESCRIPTION}\")
    set(OMBRIX_SDK_VERSION \"${PROJECT_VERSION}\")
    cmake_path(NORMAL_PATH CMAKE_INSTALL_PREFIX OUTPUT_VARIABLE OMBRIX_SDK_PREFIX)
    string(REGEX REPLACE \"(.)/$\" \"\\\\1\" OMBRIX_SDK_PREFIX \"\${OMBRIX_SDK_PREFIX}\")
    configure_file(${OMBRIX_HELPERS_DIR}/templates/sdk.pc.in ${out}/${S_PKG_CONFIG}.pc @ONLY)"
    COMPONENT suite)
  configure_file(${OMBRIX_HELPERS_DIR}/templates/SdkConfig.cmake.in ${out}/${target}Config.cmake @ONLY)
  include(CMakePackageConfigHelpers)
  write_basic_package_version_file(${out}/${target}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${out}/${S_PKG_CONFIG}.pc DESTINATION ${OMBRIX_LIBRARY_DIR}/pkgconfig COMPONENT suite)
  install(FILES ${out}/${target}Config.cmake ${out}/${target}ConfigVersion.cmake
    DESTINATION ${OMBRIX_LIBRARY_DIR}/cmake/${target} COMPONENT suite)
endfunction()

# ombrix_desktop_entry(<program> NAME <text> COMMENT <text> ICON <svg file> KEYWORDS <words...>)
# A menu entry and a scalable icon for a program with windows; system hooks,
# so only the Debian package carries them.
function(ombrix_desktop_entry program)
  cmake_parse_arguments(D "" "NAME;COMMENT;ICON" "KEYWORDS" ${ARGN})
  string(TOLOWER "ombrix-${program}" OMBRIX_DESKTOP_ID)
  set(OMBRIX_DESKTOP_NAME "${D_NAME}")
  set(OMBRIX_DESKTOP_COMMENT "${D_COMMENT}")
  list(JOIN D_KEYWORDS ";" OMBRIX_DESKTOP_KEYWORDS)
  string(APPEND OMBRIX_DESKTOP_KEYWORDS ";")
  set(OMBRIX_DESKTOP_EXEC ${OMBRIX_INSTALL_ROOT}/bin/${program})
  # The class Qt gives the program's windows: its application name, which is the program's.
  set(OMBRIX_DESKTOP_WM_CLASS ${program})
  set(entry ${CMAKE_CURRENT_BINARY_DIR}/${OMBRIX_DESKTOP_ID}.desktop)
  configure_file(${OMBRIX_HELPERS_DIR}/templates/viewer.desktop.in ${entry} @ONLY)
  ombrix_system_file(${entry} DESTINATION /usr/share/applications)
  ombrix_system_file(${D_ICON} DESTINATION /usr/share/icons/hicolor/scalable/apps RENAME ${OMBRIX_DESKTOP_ID}.svg)
endfunction()

# ombrix_program_icon(<target> <svg file>)
# Builds a program's icon, the file its desktop entry installs, into <target>
# (the program, or the library of its windows) as the Qt resource
# ":/ombrix/icons/<file name>", which ombrix::panes::ProgramIcon reads.
function(ombrix_program_icon target icon)
  get_filename_component(folder ${icon} DIRECTORY)
  qt_add_resources(${target} ${target}_program_icon PREFIX /ombrix/icons BASE ${folder} FILES ${icon})
endfunction()

# ombrix_udev_rule(<file>)
# A udev rule: in share/ombrix/udev of the root, and in /etc/udev/rules.d from
# the Debian package (whose maintainer scripts have udev read it).
function(ombrix_udev_rule file)
  install(FILES ${file} DESTINATION share/ombrix/udev COMPONENT suite)
  ombrix_system_file(${file} DESTINATION /etc/udev/rules.d)
endfunction()

# ombrix_system_file(<file> DESTINATION <absolute folder> [RENAME <name>] [COMPONENT <component>])
# A file outside the root: only the Debian package installs it (component
# "system" unless named), and those under /etc are its conffiles.
function(ombrix_system_file file)
  cmake_parse_arguments(F "" "DESTINATION;RENAME;COMPONENT" "" ${ARGN})
  if(NOT F_COMPONENT)
    set(F_COMPONENT system)
  endif()
  get_filename_component(name ${file} NAME)
  set(rename)
  if(F_RENAME)
    set(name ${F_RENAME})
    set(rename RENAME ${F_RENAME})
  endif()
  install(FILES ${file} DESTINATION ${F_DESTINATION} ${rename} COMPONENT ${F_COMPONENT} EXCLUDE_FROM_ALL)
  if(F_DESTINATION MATCHES "^/etc/")
    set_property(GLOBAL APPEND PROPERTY OMBRIX_CONFFILES ${F_DESTINATION}/${name})
  endif()
endfunction()
