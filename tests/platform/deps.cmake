include(${CMAKE_CURRENT_SOURCE_DIR}/support/httplib.cmake)
# Engine::Startup() runs every module's start-up registration, so auth links too.
set(ORB_TEST_SDK_LIBS orb_platform_objs orb_core_objs orb_auth_objs)
