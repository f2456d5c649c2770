# armv7 (Android's armeabi-v7a): 32-bit ARM, unsigned char, ILP32 (32-bit long, size_t
# and pointers; time_t is 32 bits unless _TIME_BITS=64).
set(ORB_CROSS_TRIPLE arm-linux-gnueabihf)
set(ORB_CROSS_PROCESSOR armv7)
set(ORB_CROSS_ABI armv7)
set(ORB_CROSS_QEMU qemu-arm)
# Android's C library has 64-bit inode numbers and directory offsets on every ABI;
# glibc's 32-bit one has them with _FILE_OFFSET_BITS=64. Without it readdir() fails with
# EOVERFLOW under qemu-user on a 64-bit machine (its file systems give 64-bit offsets).
# time_t stays 32 bits, as on armeabi-v7a.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
# GCC notes every function whose argument passing changed in GCC 7.1 on 32-bit ARM; that
# concerns only linking with code built by GCC 6 or older, which nothing here does.
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -Wno-psabi")
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
