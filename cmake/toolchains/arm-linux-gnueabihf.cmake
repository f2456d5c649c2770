# armv7 (Android's armeabi-v7a): 32-bit ARM, unsigned char, ILP32 (32-bit long, size_t
# and pointers; time_t is 32 bits unless _TIME_BITS=64).
set(ORB_CROSS_TRIPLE arm-linux-gnueabihf)
set(ORB_CROSS_PROCESSOR armv7)
set(ORB_CROSS_ABI armv7)
set(ORB_CROSS_QEMU qemu-arm)
# GCC notes every function whose argument passing changed in GCC 7.1 on 32-bit ARM; that
# concerns only linking with code built by GCC 6 or older, which nothing here does.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
