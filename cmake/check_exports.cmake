# Fails unless the dynamic symbols a shared library defines are exactly the
# entry points named, and, when NEEDED is given, unless its DT_NEEDED list
# is exactly NEEDED (in any order).
# Run as: cmake -DLIB=<file> "-DEXPECTED=a;b" [-DNM=nm] [-DOBJDUMP=objdump]
#               ["-DNEEDED=x.so;y.so"] -P check_exports.cmake
if(NOT NM)
  set(NM nm)
endif()
if(NOT OBJDUMP)
  set(OBJDUMP objdump)
endif()

execute_process(COMMAND ${NM} -D --defined-only ${LIB}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(found "")
foreach(line ${lines})
  string(REGEX REPLACE "^.* " "" name "${line}")
  # Symbols every shared object carries, or that a sanitizer build adds:
  # UBSan's function-type check emits type information for the function
  # types whose pointers the library calls or hands out (_ZTIF..., _ZTSF...).
  if(name MATCHES "^(_init|_fini|_edata|_end|__bss_start)$"
     OR name MATCHES "^__(asan|ubsan|sanitizer)" OR name MATCHES "^_ZT[IS]F")
    continue()
  endif()
  list(APPEND found ${name})
endforeach()
list(SORT found)
list(REMOVE_DUPLICATES found)
set(want ${EXPECTED})
list(SORT want)
if(NOT found STREQUAL want)
  message(FATAL_ERROR "${LIB}\nexported: ${found}\nexpected: ${want}")
endif()
message(STATUS "exports: ${found}")

if(DEFINED NEEDED)
  execute_process(COMMAND ${OBJDUMP} -p ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${LIB}")
  endif()
  string(REGEX MATCHALL "NEEDED +[^\n]+" entries "${out}")
  set(needed "")
  foreach(entry ${entries})
    string(REGEX REPLACE "^NEEDED +" "" entry "${entry}")
    list(APPEND needed ${entry})
  endforeach()
  list(SORT needed)
  set(want ${NEEDED})
  list(SORT want)
  if(NOT needed STREQUAL want)
    message(FATAL_ERROR "${LIB}\nneeds: ${needed}\nexpected: ${want}")
  endif()
  message(STATUS "needs: ${needed}")
endif()
