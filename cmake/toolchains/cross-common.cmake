# Shared by the cross toolchain files: a Debian cross compiler for the triple JX_CROSS_TRIPLE
# (with the optional suffix JX_CROSS_SUFFIX), finding libraries and headers only in its sysroot.
set(CMAKE_C_COMPILER ${JX_CROSS_TRIPLE}-gcc${JX_CROSS_SUFFIX})
set(CMAKE_CXX_COMPILER ${JX_CROSS_TRIPLE}-g++${JX_CROSS_SUFFIX})
set(CMAKE_FIND_ROOT_PATH /usr/${JX_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  # The DLLs carry their C and C++ runtimes, so they import nothing beyond the system DLLs.
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endif()
