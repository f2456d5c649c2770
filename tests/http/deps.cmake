# The HTTP tests serve with the packaged cpp-httplib (plain and TLS) and make their
# own test certificate with OpenSSL.
include(${CMAKE_CURRENT_SOURCE_DIR}/support/httplib.cmake)
set(ORB_TEST_EXTRA_LIBS PkgConfig::CPPHTTPLIB OpenSSL::SSL OpenSSL::Crypto)
