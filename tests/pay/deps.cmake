# End-to-end pay tests run against the in-process services sandbox; the verification
# payload check uses a small loopback server of its own.
include(${CMAKE_CURRENT_LIST_DIR}/../support/httplib.cmake)
if(NOT TARGET orb::services)
  set(ORB_TEST_SKIP_AREA TRUE)
endif()
set(ORB_TEST_EXTRA_LIBS orb::services PkgConfig::CPPHTTPLIB)
