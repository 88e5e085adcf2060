# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads variant, which
# has std::thread and std::mutex); CTest runs the programs through Wine.
#
# With INVOICE_WINDOWS_PREFIX naming the libraries that scripts/windows-deps.sh built, the whole
# program: Qt is a set of DLLs using the shared C++ runtime, so our programs use it too (one
# runtime in the process) and ship its DLLs. Without it (the libraries' own builds), programs are
# linked statically, so that Wine needs no DLLs from the compiler.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT INVOICE_WINDOWS_PREFIX AND DEFINED ENV{INVOICE_WINDOWS_PREFIX})
    set(INVOICE_WINDOWS_PREFIX $ENV{INVOICE_WINDOWS_PREFIX})
endif()
# try_compile projects read this file again and must see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES INVOICE_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${INVOICE_WINDOWS_PREFIX} /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(INVOICE_WINDOWS_PREFIX)
    # Debian's own Qt 6 tools (moc, rcc, uic) serve the Windows Qt libraries.
    set(QT_HOST_PATH /usr)
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
    set(ENV{PKG_CONFIG_LIBDIR} ${INVOICE_WINDOWS_PREFIX}/lib/pkgconfig)
    set(ENV{PKG_CONFIG_PATH} "")
else()
    set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
