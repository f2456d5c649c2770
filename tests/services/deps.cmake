# The sandbox's own tests talk to it with httplib::Client; PkgConfig::CPPHTTPLIB
# carries the compile flags the packaged library was built with.
set(ORB_TEST_EXTRA_LIBS orb::services PkgConfig::CPPHTTPLIB nlohmann_json::nlohmann_json)
