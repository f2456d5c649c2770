# End to end against the in-process services sandbox on loopback.
set(ORB_TEST_EXTRA_LIBS orb::services)
