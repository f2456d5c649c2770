# The sandbox store's purchases are also honoured by the real services sandbox.
if(NOT TARGET orb::services)
  set(ORB_TEST_SKIP_AREA TRUE)
  return()
endif()
set(ORB_TEST_EXTRA_LIBS orb::services PkgConfig::CPPHTTPLIB nlohmann_json::nlohmann_json OpenSSL::Crypto)
