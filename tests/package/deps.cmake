# Not a test program: one test installs this build into a scratch prefix, builds the
# example game examples/first-game against that prefix alone, and runs it against the
# prefix's own bin/orb-services with only the discovery URL set; it passes when the
# purchase is verified (scripts/check-first-game.sh, which .ci/run also runs on a
# `make install` prefix).
set(ORB_TEST_SKIP_AREA TRUE)
if(TARGET orb-services)
  set(orb_package_flags "")
  if(ORB_SANITIZE)
    set(orb_package_flags "-fsanitize=${ORB_SANITIZE}")
  endif()
  set(orb_package_work ${CMAKE_CURRENT_BINARY_DIR}/package-test)
  add_test(NAME Package.FirstGameBuysFromTheInstalledSandbox
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-first-game.sh ${orb_package_work}/prefix ${orb_package_work}/run)
  set_tests_properties(Package.FirstGameBuysFromTheInstalledSandbox PROPERTIES TIMEOUT 300
    ENVIRONMENT "ORB_INSTALL_FROM=${PROJECT_BINARY_DIR};ORB_INSTALL_CONFIG=$<CONFIG>;CXX=${CMAKE_CXX_COMPILER};CXXFLAGS=${orb_package_flags}")
  # A cross build's game is built with the same toolchain, and it and orb-services run
  # under the same emulator.
  if(CMAKE_CROSSCOMPILING)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " orb_package_emulator)
    set_property(TEST Package.FirstGameBuysFromTheInstalledSandbox APPEND PROPERTY ENVIRONMENT
      "ORB_CROSS_TOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}" "ORB_CROSS_SYSROOT=${ORB_SYSROOT}"
      "ORB_CROSS_EMULATOR=${orb_package_emulator}")
  endif()
endif()
