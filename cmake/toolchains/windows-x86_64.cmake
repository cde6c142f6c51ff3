# Cross build for AMD64 Windows with Debian's cross compilers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(JX_CROSS_TRIPLE x86_64-w64-mingw32)
set(JX_CROSS_SUFFIX -posix)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
