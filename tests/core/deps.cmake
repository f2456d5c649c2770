# The core tests serve HTTP with the packaged cpp-httplib (a compiled library).
include(${CMAKE_CURRENT_LIST_DIR}/../support/httplib.cmake)
set(ORB_TEST_EXTRA_LIBS PkgConfig::CPPHTTPLIB)
