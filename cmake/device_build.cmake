# The six deliverables as the device build sees them.
#
# corvane_device_build() runs once every folder has been added. For each
# deliverable it
#   - compiles the deliverable and the static libraries it is made of without
#     exceptions and RTTI, and links the compiler's helper routines
#     statically, so nothing needs libstdc++ or libgcc_s at run time: the
#     tablet has only libc, libm, libdl and its own libraries;
#   - writes one line per fact the device build files must agree with into
#     <build>/device-modules.txt: the module's kind and install folder, every
#     source compiled into it, the platform libraries it links, its version
#     script and the compiler flags that matter. image/check-android-mk.sh
#     evaluates the Android.mk files and compares them with this list.

# CMake target = module name on the device = folder below the system's lib or
# bin folder where it is installed ("-": the folder itself).
set(CORVANE_DEVICE_MODULES
  gps_corvane=gps.corvane=hw
  lights_corvane=lights.corvane=hw
  ravelin-pelquin2=libravelin-pelquin2=-
  agent=agent=-
  service=service=-
  fake_touchscreen=fake_touchscreen=-)

# What a link dependency is on the device: a platform module name, or
# "-" for what every module gets from the platform anyway (libc with its
# threads, libm, libdl) or what is headers only.
set(CORVANE_DEVICE_LIBRARIES
  log=liblog
  binder=libbinder
  utils=libutils
  PkgConfig::DBUS=libdbus
  m=-
  Threads::Threads=-
  dl=-
  platform_headers=-)

# The flags that change what the device gets; each one in the CMake build of a
# deliverable must be in its Android.mk and the other way round.
set(CORVANE_DEVICE_FLAGS
  -Wall -Wextra -Werror -fvisibility=hidden -fvisibility-inlines-hidden
  -fno-exceptions -fno-rtti -std=c++17)

function(_corvane_device_library item out)
  foreach(pair ${CORVANE_DEVICE_LIBRARIES})
    string(REPLACE "=" ";" kv "${pair}")
    list(GET kv 0 k)
    list(GET kv 1 v)
    if(item STREQUAL k)
      set(${out} ${v} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "device build: no platform library known for link item '${item}'; "
                      "add it to CORVANE_DEVICE_LIBRARIES in cmake/device_build.cmake")
endfunction()

# corvane_built_in(TARGET PARTS SOURCES LIBS) sets, in the caller:
#   PARTS   TARGET and every static or object library of ours built into it,
#           also those reached through header-only libraries;
#   SOURCES the C and C++ sources of PARTS, absolute;
#   LIBS    the platform libraries TARGET needs on the device (module names).
# Shared libraries it links are the platform's (stand-ins here) and stay out
# of PARTS. The device build files, the device-glue check and the compile
# against the platform's own headers all take their sources from here.
function(corvane_built_in target out_parts out_sources out_libs)
  set(parts ${target})
  set(libs)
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
      _corvane_device_library(${dep} lib)
      if(lib STREQUAL "-" AND NOT imported AND dep_type STREQUAL "INTERFACE_LIBRARY")
        list(APPEND queue ${dep})
      elseif(NOT lib STREQUAL "-")
        list(APPEND libs ${lib})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES libs)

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
endfunction()

function(corvane_device_build)
  set(sanitized FALSE)
  if(CMAKE_CXX_FLAGS MATCHES "sanitize")
    set(sanitized TRUE)
  endif()
  set(lines)
  foreach(pair ${CORVANE_DEVICE_MODULES})
    string(REPLACE "=" ";" kv "${pair}")
    list(GET kv 0 target)
    list(GET kv 1 module)
    list(GET kv 2 subdir)
    if(NOT TARGET ${target})
      continue()
    endif()
    corvane_built_in(${target} parts sources libs)

    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set(kind executable)
    else()
      set(kind shared)
    endif()
    list(APPEND lines "module ${module} ${kind} ${subdir}")

    foreach(t ${parts})
      target_compile_options(${t} PRIVATE -fno-exceptions -fno-rtti)
    endforeach()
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

    # The tablet has no libgcc_s: the compiler's helper routines (64-bit
    # division on 32-bit x86, for one) go into the deliverable, hidden. The
    # sanitizer builds keep the shared runtimes their own runtime libraries
    # expect; they never go onto the tablet.
    if(NOT sanitized)
      target_link_options(${target} PRIVATE -static-libgcc)
    endif()
  endforeach()
  list(SORT lines)
  list(JOIN lines "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/device-modules.txt "${text}\n")
endfunction()
