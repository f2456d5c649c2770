# The test helpers serve HTTP with the packaged cpp-httplib, a compiled library whose
# pkg-config flags (TLS, compression) fix its ABI, so every user compiles with them.
# Included from an area's deps.cmake; safe to include more than once.
if(NOT TARGET PkgConfig::CPPHTTPLIB)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
endif()
get_property(orb_support_has_httplib GLOBAL PROPERTY ORB_TEST_SUPPORT_HTTPLIB)
if(TARGET orb_test_support AND NOT orb_support_has_httplib)
  target_link_libraries(orb_test_support PUBLIC PkgConfig::CPPHTTPLIB)
  set_property(GLOBAL PROPERTY ORB_TEST_SUPPORT_HTTPLIB TRUE)
endif()
