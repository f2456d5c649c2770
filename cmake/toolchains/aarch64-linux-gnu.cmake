# arm64 (Android's arm64-v8a): 64-bit ARM, unsigned char, LP64.
set(ORB_CROSS_TRIPLE aarch64-linux-gnu)
set(ORB_CROSS_PROCESSOR aarch64)
set(ORB_CROSS_ABI arm64)
set(ORB_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
