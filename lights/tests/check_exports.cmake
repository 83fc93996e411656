# Fails unless the dynamic symbols LIB defines are exactly EXPECTED.
execute_process(COMMAND nm -D --defined-only ${LIB}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found "")
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  # Symbols every shared object carries, or that a sanitizer build adds:
  # UBSan's function-type check emits type information for the function
  # types whose pointers the library calls or hands out (_ZTIF..., _ZTSF...).
  if(name STREQUAL "" OR name MATCHES "^(_init|_fini|_edata|_end|__bss_start)$"
     OR name MATCHES "^__(asan|ubsan|sanitizer)" OR name MATCHES "^_ZT[IS]F")
    continue()
  endif()
  list(APPEND found ${name})
endforeach()
list(SORT found)
set(want ${EXPECTED})
list(SORT want)
if(NOT found STREQUAL want)
  message(FATAL_ERROR "exported: ${found}\nexpected: ${want}")
endif()
message(STATUS "exports: ${found}")
