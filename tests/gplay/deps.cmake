# The Google Play proxy's tests run against the in-process services sandbox, with the
# sandbox store or a scripted store of their own signing with its key.
if(NOT TARGET orb::services)
  set(ORB_TEST_SKIP_AREA TRUE)
endif()
set(ORB_TEST_EXTRA_LIBS orb::services PkgConfig::CPPHTTPLIB)
