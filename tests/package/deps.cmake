# This folder is a game project of its own that uses the installed SDK, not a test
# program of the suite: the suite only gets one test that installs this build into a
# scratch prefix, then configures, builds and runs that game against it.
set(ORB_TEST_SKIP_AREA TRUE)
set(orb_package_flags "")
if(ORB_SANITIZE)
  set(orb_package_flags "-fsanitize=${ORB_SANITIZE}")
endif()
add_test(NAME Package.InstalledSdkBuildsAndRunsAGame
  COMMAND ${CMAKE_COMMAND}
    -DORB_BUILD_DIR=${PROJECT_BINARY_DIR}
    -DORB_GAME_SOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}
    -DORB_WORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/package-test
    -DORB_CONFIG=$<CONFIG>
    -DORB_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DORB_CXX_FLAGS=${orb_package_flags}
    -P ${CMAKE_CURRENT_LIST_DIR}/InstallAndBuildGame.cmake)
set_tests_properties(Package.InstalledSdkBuildsAndRunsAGame PROPERTIES TIMEOUT 300)
