# The core tests serve HTTP with the packaged cpp-httplib (a compiled library).
set(ORB_TEST_EXTRA_LIBS PkgConfig::CPPHTTPLIB)
