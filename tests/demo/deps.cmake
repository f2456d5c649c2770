# The demo console's tests drive its library against the in-process services
# sandbox, and run the orb-demo program itself (scripted, and in Xvfb). Without
# the demo (ORB_BUILD_DEMO=OFF, the sanitizer presets) or the sandbox, the area
# is skipped.
if(NOT TARGET orb_demo_console OR NOT TARGET orb::services OR NOT TARGET orb-demo)
  set(ORB_TEST_SKIP_AREA TRUE)
  return()
endif()
if(NOT TARGET orb_demo_test_paths)
  # Tells the tests where orb-demo is, and builds it before them.
  add_library(orb_demo_test_paths INTERFACE)
  target_compile_definitions(orb_demo_test_paths INTERFACE ORB_DEMO_BINARY="$<TARGET_FILE:orb-demo>")
  add_dependencies(orb_demo_test_paths orb-demo)
endif()
set(ORB_TEST_EXTRA_LIBS orb_demo_console orb::services orb_demo_test_paths)
