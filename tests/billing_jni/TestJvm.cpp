#include "billing_jni/TestJvm.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

namespace ORB::BillingJniTest {
namespace {

std::mutex gOutputMutex;
std::string gOutput;

jint JNICALL CaptureOutput(FILE* stream, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[1024];
    const int length = std::vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if (length < 0) return length;
    std::string text;
    if (static_cast<std::size_t>(length) < sizeof(small)) {
        text.assign(small, static_cast<std::size_t>(length));
    } else {
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(&text[0], text.size(), format, args);
        text.resize(static_cast<std::size_t>(length));
    }
    {
        std::lock_guard<std::mutex> lock(gOutputMutex);
        gOutput += text;
    }
    std::fputs(text.c_str(), stream != nullptr ? stream : stderr);
    return length;
}

// Runtime.halt() and System.exit() end the process at once, as they end an app's: the
// JVM would otherwise call exit(), which runs this program's static destructors while
// its other threads still work (the kill cases halt the JVM on purpose).
void JNICALL ExitAtOnce(jint code) {
    std::_Exit(static_cast<int>(code));
}

JavaVM* CreateJvm() {
    std::string classPath = std::string("-Djava.class.path=") + ORB_BILLING_TEST_CLASSPATH;
    JavaVMOption options[] = {
        {const_cast<char*>(classPath.c_str()), nullptr},
        {const_cast<char*>("-Xcheck:jni"), nullptr},
        {const_cast<char*>("vfprintf"), reinterpret_cast<void*>(&CaptureOutput)},
        {const_cast<char*>("exit"), reinterpret_cast<void*>(&ExitAtOnce)},
    };
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = sizeof(options) / sizeof(options[0]);
    args.options = options;
    args.ignoreUnrecognized = JNI_FALSE;
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
        std::fprintf(stderr, "JNI_CreateJavaVM failed\n");
        std::abort();
    }
    return vm;
}

// Fails the program when the JVM warned at any time, also outside a test's own check.
class NoJvmWarnings : public ::testing::Environment {
  public:
    void TearDown() override {
        std::lock_guard<std::mutex> lock(gOutputMutex);
        EXPECT_EQ(WarningLines(gOutput), "");
    }
};
const auto* const gNoJvmWarnings = ::testing::AddGlobalTestEnvironment(new NoJvmWarnings);

}  // namespace

JavaVM* Jvm() {
    static JavaVM* vm = CreateJvm();
    return vm;
}

std::string TakeJvmOutput() {
    std::lock_guard<std::mutex> lock(gOutputMutex);
    std::string out;
    out.swap(gOutput);
    return out;
}

std::string WarningLines(const std::string& output) {
    std::istringstream lines(output);
    std::string line;
    std::string found;
    while (std::getline(lines, line)) {
        if (line.find("WARNING") != std::string::npos) found += line + "\n";
    }
    return found;
}

}  // namespace ORB::BillingJniTest

// The JVM keeps its own allocations (class data, method ids, thread structures) until
// the process ends; LeakSanitizer reports them at exit. Only stacks through the JDK's
// libraries are silenced.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libjvm.so\nleak:libjava.so\nleak:libzip.so\nleak:libjimage.so\n";
}
#endif
