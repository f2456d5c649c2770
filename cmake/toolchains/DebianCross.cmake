# Shared part of the ARM toolchain files: Debian's cross compiler for ORB_CROSS_TRIPLE,
# the sysroot that scripts/make-sysroot.sh unpacks from Debian's packages of that
# architecture, and qemu-user to run what the build makes (CTest runs every test
# program through CMAKE_CROSSCOMPILING_EMULATOR; the tests start their own child
# programs through it too).
#
# The including file sets ORB_CROSS_TRIPLE, ORB_CROSS_PROCESSOR, ORB_CROSS_ABI (the
# sysroot's name) and ORB_CROSS_QEMU (qemu-user's program for the architecture).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ORB_CROSS_PROCESSOR})
set(CMAKE_LIBRARY_ARCHITECTURE ${ORB_CROSS_TRIPLE})
set(CMAKE_C_COMPILER ${ORB_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ORB_CROSS_TRIPLE}-g++)

if(NOT ORB_SYSROOT)
  get_filename_component(ORB_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../../build/sysroot-${ORB_CROSS_ABI} ABSOLUTE)
endif()
if(NOT EXISTS ${ORB_SYSROOT}/usr/include/stdio.h)
  message(FATAL_ERROR "No sysroot at ${ORB_SYSROOT}: run scripts/make-sysroot.sh ${ORB_CROSS_ABI}")
endif()
set(CMAKE_SYSROOT ${ORB_SYSROOT})
# try_compile projects read this file again and need the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORB_SYSROOT)

# Libraries, headers and CMake packages only from the sysroot; programs (mono, javac,
# the emulator) from the machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${ORB_SYSROOT}/usr/lib/${ORB_CROSS_TRIPLE}/pkgconfig:${ORB_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${ORB_SYSROOT}")
set(ENV{PKG_CONFIG_PATH} "")

find_program(ORB_QEMU NAMES ${ORB_CROSS_QEMU} ${ORB_CROSS_QEMU}-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ORB_QEMU} -L ${ORB_SYSROOT})
