# The Android host on the JDK's JVM (-Xcheck:jni) with the fake android.content.Context
# of tests/billing_jni/java, logging through Debian's build of Android's liblog.
if(NOT TARGET orb_android OR NOT TARGET orb_billing_fake_api OR NOT JAVA_JVM_LIBRARY)
  set(ORB_TEST_SKIP_AREA TRUE)
  return()
endif()
get_target_property(orb_host_fake_jar orb_billing_fake_api JAR_FILE)
get_target_property(orb_host_bridge_jar orb_billing_java JAR_FILE)
set(ORB_TEST_EXTRA_LIBS orb::android ${ORB_ANDROID_LOG_LIBRARY} ${JAVA_JVM_LIBRARY})
set(orb_host_test_classpath "${orb_host_bridge_jar}:${orb_host_fake_jar}")
cmake_language(DEFER CALL target_sources orb_tests_host_android PRIVATE
  ${PROJECT_SOURCE_DIR}/tests/billing_jni/FakePlay.cpp ${PROJECT_SOURCE_DIR}/tests/billing_jni/TestJvm.cpp)
cmake_language(DEFER CALL target_include_directories orb_tests_host_android SYSTEM PRIVATE
  ${ORB_ANDROID_LOG_INCLUDE_DIR})
cmake_language(DEFER CALL target_compile_definitions orb_tests_host_android PRIVATE
  "ORB_BILLING_TEST_CLASSPATH=\"${orb_host_test_classpath}\"")
cmake_language(DEFER CALL add_dependencies orb_tests_host_android orb_billing_java orb_billing_fake_api)
