# End-to-end pay tests run against the in-process services sandbox; the verification
# payload check uses a small loopback server of its own.
if(NOT TARGET orb::services)
  set(ORB_TEST_SKIP_AREA TRUE)
endif()
set(ORB_TEST_EXTRA_LIBS orb::services PkgConfig::CPPHTTPLIB)
