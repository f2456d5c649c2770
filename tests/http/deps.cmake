# The HTTP tests serve with the packaged cpp-httplib and talk to the client through
# its internal seam (platform/http/HttpClient.h).
include(${CMAKE_CURRENT_SOURCE_DIR}/support/httplib.cmake)
set(ORB_TEST_SDK_LIBS orb::sdk)
set(ORB_TEST_EXTRA_LIBS PkgConfig::CPPHTTPLIB OpenSSL::SSL OpenSSL::Crypto)
