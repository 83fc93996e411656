# The tablet's ABI: 32-bit x86. Where this machine's kernel runs 32-bit
# programs itself (IA32 emulation, as on most x86_64 kernels), the tests run
# them natively; where it cannot, under qemu-i386. The configure decides by
# building and running a small -m32 program (CORVANE_I386_NATIVE; set it to
# OFF to force qemu-i386).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)

if(NOT DEFINED CORVANE_I386_NATIVE)
  # A dynamically linked program, so the 32-bit loader and libc are probed too.
  set(_probe "${CMAKE_BINARY_DIR}/CMakeFiles/i386-native-probe")
  file(MAKE_DIRECTORY "${_probe}")
  file(WRITE "${_probe}/probe.c" "int main(void) { return sizeof(void*) == 4 ? 0 : 1; }\n")
  set(_native OFF)
  execute_process(COMMAND gcc -m32 -o "${_probe}/probe" "${_probe}/probe.c"
                  RESULT_VARIABLE _built OUTPUT_QUIET ERROR_QUIET)
  if(_built EQUAL 0)
    execute_process(COMMAND "${_probe}/probe" RESULT_VARIABLE _ran OUTPUT_QUIET ERROR_QUIET)
    if(_ran EQUAL 0)
      set(_native ON)
    endif()
  endif()
  set(CORVANE_I386_NATIVE ${_native} CACHE BOOL
      "Run the 32-bit programs natively (ON where the kernel can), else under qemu-i386")
endif()
if(NOT CORVANE_I386_NATIVE)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-i386)
endif()
