# The six deliverables as the device build sees them.
#
# Each deliverable's own CMakeLists.txt declares it in one call,
# corvane_deliverable(), which makes the target with the flags of its kind,
# installs it into the image, and feeds its export list to the link, to its
# exports test and to the image check. corvane_device_build() runs once
# every folder has been added and writes one line per fact the device build
# files must agree with into <build>/device-modules.txt: the module's kind
# and install folder, every source compiled into it, the platform libraries
# it links, its version script and the compiler flags that matter.
# image/check-android-mk.sh evaluates the Android.mk files and compares them
# with this list.

# What a link dependency is on the device, and the file the built program
# or library then needs at run time here: a platform module name and its
# file, or "-" for what is headers only or what every module gets from the
# platform anyway (libc with its threads, libdl; libm, which a build needs
# only if it calls into it, hence the "?": there or not). The NEEDED list the
# image check expects is libc's file plus the files of a deliverable's links.
set(CORVANE_DEVICE_LIBRARIES
  log=liblog=liblog.so
  binder=libbinder=libbinder.so
  utils=libutils=libutils.so
  PkgConfig::DBUS=libdbus=libdbus-1.so.3
  m=-=libm.so.6?
  Threads::Threads=-=-
  dl=-=-
  platform_headers=-=-)
set(CORVANE_HOST_LIBC libc.so.6)

# The flags that change what the device gets; each one in the CMake build of a
# deliverable must be in its Android.mk and the other way round.
set(CORVANE_DEVICE_FLAGS
  -Wall -Wextra -Werror -fvisibility=hidden -fvisibility-inlines-hidden
  -fno-exceptions -fno-rtti -std=c++17)

function(_corvane_device_library item out out_file)
  foreach(pair ${CORVANE_DEVICE_LIBRARIES})
    string(REPLACE "=" ";" kv "${pair}")
    list(GET kv 0 k)
    list(GET kv 1 v)
    list(GET kv 2 f)
    if(item STREQUAL k)
      set(${out} ${v} PARENT_SCOPE)
      set(${out_file} ${f} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "device build: no platform library known for link item '${item}'; "
                      "add it to CORVANE_DEVICE_LIBRARIES in cmake/device_build.cmake")
endfunction()

# corvane_built_in(TARGET PARTS SOURCES LIBS [NEEDED]) sets, in the caller:
#   PARTS   TARGET and every static or object library of ours built into it,
#           also those reached through header-only libraries;
#   SOURCES the C and C++ sources of PARTS, absolute;
#   LIBS    the platform libraries TARGET needs on the device (module names);
#   NEEDED  the files TARGET needs at run time here, libc's included.
# Shared libraries it links are the platform's (stand-ins here) and stay out
# of PARTS. The device build files, the device-glue check and the compile
# against the platform's own headers all take their sources from here.
function(corvane_built_in target out_parts out_sources out_libs)
  set(parts ${target})
  set(libs)
  set(needed ${CORVANE_HOST_LIBC})
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(deps ${t} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(deps ${t} LINK_LIBRARIES)
    endif()
    if(NOT deps)
      continue()
    endif()
    foreach(dep ${deps})
      if(TARGET ${dep})
        get_target_property(dep_type ${dep} TYPE)
        get_target_property(imported ${dep} IMPORTED)
      else()
        set(dep_type "")
        set(imported TRUE)
      endif()
      if(NOT imported AND dep_type MATCHES "^(STATIC|OBJECT)_LIBRARY$")
        if(NOT dep IN_LIST parts)
          list(APPEND parts ${dep})
          list(APPEND queue ${dep})
        endif()
        continue()
      endif()
      _corvane_device_library(${dep} lib file)
      if(NOT file STREQUAL "-")
        list(APPEND needed ${file})
      endif()
      if(lib STREQUAL "-" AND NOT imported AND dep_type STREQUAL "INTERFACE_LIBRARY")
        list(APPEND queue ${dep})
      elseif(NOT lib STREQUAL "-")
        list(APPEND libs ${lib})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES libs)
  list(REMOVE_DUPLICATES needed)

  set(sources)
  foreach(t ${parts})
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(srcs ${t} SOURCES)
    foreach(src ${srcs})
      if(src MATCHES "\\.(c|cc|cpp)$")
        cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE abs)
        list(APPEND sources ${abs})
      endif()
    endforeach()
  endforeach()
  set(${out_parts} ${parts} PARENT_SCOPE)
  set(${out_sources} ${sources} PARENT_SCOPE)
  set(${out_libs} ${libs} PARENT_SCOPE)
  if(ARGC GREATER 4)
    set(${ARGV4} ${needed} PARENT_SCOPE)
  endif()
endfunction()

# corvane_export_list(MAP OUT): the global names of a version script, the one
# place a shared deliverable lists what it exports.
function(corvane_export_list map out)
  file(READ ${map} text)
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  if(NOT text MATCHES "global:([^}]*)local:")
    message(FATAL_ERROR "${map}: no \"global: ...; local: ...\" section")
  endif()
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" names "${CMAKE_MATCH_1}")
  if(NOT names)
    message(FATAL_ERROR "${map}: exports nothing")
  endif()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# corvane_deliverable(TARGET
#     KIND hardware_module | jni_library | program
#     MODULE <its name on the device>      gps.corvane, libravelin-pelquin2, agent
#     INSTALL <its folder in the image>    system/lib/hw, system/lib, system/bin
#     [EXPORTS <version script>]           the libraries' export list
#     SOURCES <source>...
#     LINKS <link item>...)
# Declares one of the six deliverables:
#   - a hardware module or JNI library is a shared library named MODULE.so,
#     linked with its version script, which is its one export list: only
#     those names leave it (hidden visibility keeps our own symbols in; the
#     script also keeps in what compilers and sanitizers emit with default
#     visibility). The test <folder>_exports checks the built file against
#     it and the image check the installed one. The Android.mk names the
#     same file, and image.android_mk_matches_cmake holds the two together.
#   - a program is an executable named MODULE, and exports nothing.
# Either way TARGET and every static library built into it are compiled
# without exceptions and RTTI, and the compiler's helper routines (64-bit
# division on 32-bit x86, for one) are linked in statically, hidden: the
# tablet has only libc, libm, libdl and its own libraries, no libstdc++ or
# libgcc_s. The sanitizer builds keep the shared runtimes their own runtime
# libraries expect; they never go onto the tablet. LINKS are the only link
# items; what the device makes of them is CORVANE_DEVICE_LIBRARIES.
function(corvane_deliverable target)
  cmake_parse_arguments(A "" "KIND;MODULE;INSTALL;EXPORTS" "SOURCES;LINKS" ${ARGN})
  if(A_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "corvane_deliverable(${target}): unknown arguments ${A_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required KIND MODULE INSTALL SOURCES)
    if(NOT A_${required})
      message(FATAL_ERROR "corvane_deliverable(${target}): ${required} missing")
    endif()
  endforeach()
  if(NOT A_INSTALL MATCHES "^system/(bin|lib|lib/hw)$")
    message(FATAL_ERROR "corvane_deliverable(${target}): INSTALL ${A_INSTALL} is no folder of the image")
  endif()

  if(A_KIND STREQUAL "program")
    if(A_EXPORTS)
      message(FATAL_ERROR "corvane_deliverable(${target}): a program exports nothing")
    endif()
    add_executable(${target} ${A_SOURCES})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${A_MODULE})
    set(exports "")
  elseif(A_KIND STREQUAL "hardware_module" OR A_KIND STREQUAL "jni_library")
    if(NOT A_EXPORTS)
      message(FATAL_ERROR "corvane_deliverable(${target}): a shared library needs EXPORTS <version script>")
    endif()
    cmake_path(ABSOLUTE_PATH A_EXPORTS BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
               NORMALIZE OUTPUT_VARIABLE map)
    corvane_export_list(${map} exports)
    add_library(${target} SHARED ${A_SOURCES})
    set_target_properties(${target} PROPERTIES
      PREFIX "" OUTPUT_NAME ${A_MODULE} SUFFIX ".so" LINK_DEPENDS ${map})
    target_link_options(${target} PRIVATE -Wl,--version-script=${map})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${map})
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    add_test(NAME ${folder}_exports
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:${target}>
              "-DEXPORTS=${exports}" -P ${PROJECT_SOURCE_DIR}/cmake/check_elf.cmake)
  else()
    message(FATAL_ERROR "corvane_deliverable(${target}): KIND ${A_KIND} is not "
                        "hardware_module, jni_library or program")
  endif()
  target_link_libraries(${target} PRIVATE ${A_LINKS})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    CORVANE_MODULE ${A_MODULE} CORVANE_INSTALL ${A_INSTALL} CORVANE_EXPORTS "${exports}")

  corvane_built_in(${target} parts sources libs)
  foreach(t ${parts})
    target_compile_options(${t} PRIVATE -fno-exceptions -fno-rtti)
  endforeach()
  if(NOT CMAKE_CXX_FLAGS MATCHES "sanitize")
    target_link_options(${target} PRIVATE -static-libgcc)
  endif()

  install(TARGETS ${target}
    RUNTIME DESTINATION ${A_INSTALL} COMPONENT image
    LIBRARY DESTINATION ${A_INSTALL} COMPONENT image)
  set_property(GLOBAL APPEND PROPERTY CORVANE_DELIVERABLES ${target})
endfunction()

function(corvane_device_build)
  set(lines)
  get_property(deliverables GLOBAL PROPERTY CORVANE_DELIVERABLES)
  foreach(target ${deliverables})
    get_target_property(module ${target} CORVANE_MODULE)
    get_target_property(install ${target} CORVANE_INSTALL)
    # The folder below the system's lib or bin folder ("-": that folder itself).
    string(REGEX REPLACE "^system/(bin|lib)/?" "" subdir "${install}")
    if(subdir STREQUAL "")
      set(subdir "-")
    endif()
    corvane_built_in(${target} parts sources libs)

    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set(kind executable)
    else()
      set(kind shared)
    endif()
    list(APPEND lines "module ${module} ${kind} ${subdir}")

    foreach(src ${sources})
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
      list(APPEND lines "src ${module} ${rel}")
    endforeach()
    foreach(lib ${libs})
      list(APPEND lines "lib ${module} ${lib}")
    endforeach()

    get_target_property(link_options ${target} LINK_OPTIONS)
    foreach(opt ${link_options})
      if(opt MATCHES "--version-script=(.*)$")
        file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_MATCH_1})
        list(APPEND lines "version_script ${module} ${rel}")
      endif()
    endforeach()

    get_target_property(options ${target} COMPILE_OPTIONS)
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    get_target_property(inlines ${target} VISIBILITY_INLINES_HIDDEN)
    get_target_property(std ${target} CXX_STANDARD)
    get_target_property(ext ${target} CXX_EXTENSIONS)
    if(visibility STREQUAL "hidden")
      list(APPEND options -fvisibility=hidden)
    endif()
    if(inlines)
      list(APPEND options -fvisibility-inlines-hidden)
    endif()
    if(std AND NOT ext)
      list(APPEND options -std=c++${std})
    endif()
    foreach(flag ${CORVANE_DEVICE_FLAGS})
      if(flag IN_LIST options)
        list(APPEND lines "flag ${module} ${flag}")
      endif()
    endforeach()
  endforeach()
  list(SORT lines)
  list(JOIN lines "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/device-modules.txt "${text}\n")
endfunction()
