// The JVM's own warnings reach the tests: without this, a clean -Xcheck:jni run
// would prove nothing.
#include <gtest/gtest.h>

#include "billing_jni/TestJvm.h"

namespace ORB::BillingJniTest {
namespace {

TEST(JvmOutput, CheckJniWarningsAreCaptured) {
    JNIEnv* env = nullptr;
    ASSERT_EQ(Jvm()->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6), JNI_OK);
    TakeJvmOutput();
    jclass failure = env->FindClass("java/lang/IllegalStateException");
    env->ThrowNew(failure, "left pending on purpose");
    jclass object = env->FindClass("java/lang/Object");  // a JNI call with an exception pending
    env->ExceptionClear();
    if (object != nullptr) env->DeleteLocalRef(object);
    env->DeleteLocalRef(failure);
    EXPECT_NE(WarningLines(TakeJvmOutput()), "");
}

}  // namespace
}  // namespace ORB::BillingJniTest
