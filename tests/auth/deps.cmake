# End to end against the in-process services sandbox on loopback.
if(NOT TARGET orb::services)
  set(ORB_TEST_SKIP_AREA TRUE)
  return()
endif()
set(ORB_TEST_EXTRA_LIBS orb::services)
