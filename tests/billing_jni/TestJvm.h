#pragma once
// The one JavaVM of a test program (a process can create only one): made on first
// use with -Xcheck:jni, the bridge's jar and the fake billing library on its class
// path. Everything the JVM prints through its own output (the -Xcheck:jni warnings
// among it) is kept for the tests to inspect.
#include <jni.h>

#include <string>

namespace ORB::BillingJniTest {

JavaVM* Jvm();
// What the JVM printed since the last call.
std::string TakeJvmOutput();
// The lines of text that hold "WARNING" (empty when there are none).
std::string WarningLines(const std::string& output);

}  // namespace ORB::BillingJniTest
