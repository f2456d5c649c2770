# The Java bridge runs here on the JDK's own JVM, against the fake billing library
# (java/), with -Xcheck:jni. It runs in the sanitizer presets too: the JVM installs
# its signal handlers over the sanitizers' (it relies on SIGSEGV for null checks), its
# own allocations are kept from LeakSanitizer (TestJvm.cpp) and its interceptor calls
# from ThreadSanitizer (support/tsan).
if(NOT TARGET orb_billing_jni OR NOT TARGET orb_billing_fake_api OR NOT JAVA_JVM_LIBRARY)
  set(ORB_TEST_SKIP_AREA TRUE)
  return()
endif()
get_target_property(orb_billing_fake_jar orb_billing_fake_api JAR_FILE)
get_target_property(orb_billing_bridge_jar orb_billing_java JAR_FILE)
set(ORB_TEST_EXTRA_LIBS orb::billing_jni ${JAVA_JVM_LIBRARY})
# The test program is created after this file runs; a deferred call reads its
# arguments when it runs, so they name nothing the area loop changes.
set(orb_billing_test_classpath "${orb_billing_bridge_jar}:${orb_billing_fake_jar}")
cmake_language(DEFER CALL target_compile_definitions orb_tests_billing_jni PRIVATE
  "ORB_BILLING_TEST_CLASSPATH=\"${orb_billing_test_classpath}\"")
cmake_language(DEFER CALL add_dependencies orb_tests_billing_jni orb_billing_java orb_billing_fake_api)

# Android's D8 reads Java 8 class files everywhere: the flags every jar here is
# compiled with refuse newer language.
string(REPLACE ";" " " orb_java_flags "${ORB_JAVA_COMPILE_FLAGS}")
add_test(NAME JavaToolchain.Release8RefusesNewerLanguage
  COMMAND ${CMAKE_COMMAND} -DJAVAC=${Java_JAVAC_EXECUTABLE} "-DFLAGS=${orb_java_flags}"
          -DDIR=${CMAKE_CURRENT_LIST_DIR}/release8 -DOUT=${CMAKE_CURRENT_BINARY_DIR}/release8
          -P ${CMAKE_CURRENT_LIST_DIR}/release8/CheckRelease8.cmake)
