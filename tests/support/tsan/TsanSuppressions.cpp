// The packaged cpp-httplib is a prebuilt, uninstrumented library: ThreadSanitizer
// cannot see the synchronisation inside its thread pool and reports races between
// its own threads. Only reports whose stacks lie in that library are silenced.
// The JVM of the Java bridge tests is uninstrumented as well and synchronises with
// its own primitives: the interceptors libjvm calls (malloc, memcmp, ...) are not
// tracked, while the bridge's own code on the JVM's threads still is.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "race:libcpp-httplib.so\ncalled_from_lib:libjvm.so\n";
}
#endif
