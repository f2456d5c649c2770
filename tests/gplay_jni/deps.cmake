# The Google Play proxy's purchase cases (tests/gplay/GplayCases.h) over the Java bridge:
# the bridge on the JDK's JVM with -Xcheck:jni, the fake billing library behind it, the
# services sandbox in-process. The fixture comes from tests/gplay, the JVM and the fake's
# scripting from tests/billing_jni.
if(NOT TARGET orb::services OR NOT TARGET orb_billing_jni OR NOT TARGET orb_billing_fake_api
   OR NOT JAVA_JVM_LIBRARY)
  set(ORB_TEST_SKIP_AREA TRUE)
  return()
endif()
get_target_property(orb_gplay_fake_jar orb_billing_fake_api JAR_FILE)
get_target_property(orb_gplay_bridge_jar orb_billing_java JAR_FILE)
set(ORB_TEST_EXTRA_LIBS orb::services PkgConfig::CPPHTTPLIB orb::billing_jni ${JAVA_JVM_LIBRARY})
set(orb_gplay_jni_classpath "${orb_gplay_bridge_jar}:${orb_gplay_fake_jar}")
cmake_language(DEFER CALL target_sources orb_tests_gplay_jni PRIVATE
  ${PROJECT_SOURCE_DIR}/tests/gplay/GplayFixture.cpp ${PROJECT_SOURCE_DIR}/tests/gplay/ScriptedBilling.cpp
  ${PROJECT_SOURCE_DIR}/tests/billing_jni/FakePlay.cpp ${PROJECT_SOURCE_DIR}/tests/billing_jni/TestJvm.cpp)
cmake_language(DEFER CALL target_compile_definitions orb_tests_gplay_jni PRIVATE
  "ORB_BILLING_TEST_CLASSPATH=\"${orb_gplay_jni_classpath}\"")
cmake_language(DEFER CALL add_dependencies orb_tests_gplay_jni orb_billing_java orb_billing_fake_api)
