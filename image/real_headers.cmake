# The deliverables compiled against the platform's own headers, where Debian
# packages them, in place of our stand-ins: the log header for the GPS,
# lights and terminal libraries, the binder and utility headers for the
# service tool, the platform's jni.h for the terminal library. Our hardware
# headers stay, as nothing packages them. Each deliverable's sources are
# compiled (not linked) with the build's own flags; a test per deliverable
# runs that compile, so a source that uses something the platform's headers
# do not have fails there.
#
# The packages install under /usr/include/android: android/log.h,
# binder/*.h and utils/*.h below it, jni.h in its nativehelper folder.

set(CORVANE_PLATFORM_INCLUDE_DIR /usr/include/android
    CACHE PATH "Folder of the platform's packaged headers (Debian's android-*-dev)")
set(real_root ${CORVANE_PLATFORM_INCLUDE_DIR})
set(real_jni ${CORVANE_PLATFORM_INCLUDE_DIR}/nativehelper)

# Our hardware headers alone, without the stand-in log header beside them.
set(hardware_only ${CMAKE_CURRENT_BINARY_DIR}/hardware_headers)
file(MAKE_DIRECTORY ${hardware_only})
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/platform/include/hardware ${hardware_only}/hardware SYMBOLIC)

# corvane_real_headers_check(NAME TARGET PACKAGES pkg... HEADERS header...
#                            INCLUDES dir... [OURS dir...] [OPTIONS opt...])
# INCLUDES are the platform's folders, OURS our own headers that stand beside
# them. HEADERS are looked up first; a missing one names its package.
function(corvane_real_headers_check name target)
  cmake_parse_arguments(A "" "" "PACKAGES;HEADERS;INCLUDES;OURS;OPTIONS" ${ARGN})
  set(test image.real_headers.${name})
  foreach(h ${A_HEADERS})
    if(NOT EXISTS ${h})
      list(JOIN A_PACKAGES " " pkgs)
      add_test(NAME ${test} COMMAND sh -c
               "echo 'missing ${h}: install ${pkgs} (scripts/setup.sh)' >&2; exit 1")
      return()
    endif()
  endforeach()

  # Each part's own folders, options and definitions; what its link
  # libraries (our stand-ins) would bring is replaced by INCLUDES.
  corvane_built_in(${target} parts sources libs)
  set(dirs)
  set(options)
  set(definitions)
  foreach(t ${parts})
    get_target_property(dir ${t} SOURCE_DIR)
    list(APPEND dirs ${dir})
    get_target_property(v ${t} COMPILE_OPTIONS)
    if(v)
      list(APPEND options ${v})
    endif()
    get_target_property(v ${t} COMPILE_DEFINITIONS)
    if(v)
      list(APPEND definitions ${v})
    endif()
  endforeach()
  foreach(v dirs options definitions)
    list(REMOVE_DUPLICATES ${v})
  endforeach()

  set(objects real_headers_${name})
  add_library(${objects} OBJECT EXCLUDE_FROM_ALL ${sources})
  target_include_directories(${objects} PRIVATE ${dirs} ${A_OURS})
  # The platform's headers carry clang attributes and pragmas that gcc warns
  # about; they are the platform's, so they are system headers here.
  target_include_directories(${objects} SYSTEM PRIVATE ${A_INCLUDES})
  target_compile_options(${objects} PRIVATE ${options} ${A_OPTIONS})
  target_compile_definitions(${objects} PRIVATE ${definitions})

  add_test(NAME ${test}
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${objects})
  # One build at a time in the build tree.
  set_tests_properties(${test} PROPERTIES TIMEOUT 300 RESOURCE_LOCK corvane_build_tree)
endfunction()

# The two hardware modules need the same: the log header and our hardware
# headers.
foreach(pair gps=gps_corvane lights=lights_corvane)
  string(REPLACE "=" ";" kv "${pair}")
  list(GET kv 0 name)
  list(GET kv 1 target)
  if(TARGET ${target})
    corvane_real_headers_check(${name} ${target}
      PACKAGES android-liblog-dev
      HEADERS ${real_root}/android/log.h
      INCLUDES ${real_root}
      OURS ${hardware_only})
  endif()
endforeach()
if(TARGET ravelin-pelquin2)
  corvane_real_headers_check(term ravelin-pelquin2
    PACKAGES android-liblog-dev android-libnativehelper-dev
    HEADERS ${real_root}/android/log.h ${real_jni}/jni.h
    INCLUDES ${real_jni} ${real_root})
endif()
if(TARGET service)
  # The packaged Parcel.h uses std::unique_ptr and std::numeric_limits
  # without including <memory> and <limits>.
  corvane_real_headers_check(service service
    PACKAGES android-libutils-dev android-platform-frameworks-native-headers
    HEADERS ${real_root}/binder/IServiceManager.h ${real_root}/utils/String16.h
    INCLUDES ${real_root}
    OPTIONS "SHELL:-include memory" "SHELL:-include limits")
endif()
