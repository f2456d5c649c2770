# The sandbox's own tests talk to it with httplib::Client and plain sockets.
if(NOT TARGET orb::services)
  set(ORB_TEST_SKIP_AREA TRUE)
  return()
endif()
find_package(ZLIB REQUIRED)
set(ORB_TEST_EXTRA_LIBS orb::services PkgConfig::CPPHTTPLIB nlohmann_json::nlohmann_json ZLIB::ZLIB OpenSSL::Crypto)
