// The packaged cpp-httplib is a prebuilt, uninstrumented library: ThreadSanitizer
// cannot see the synchronisation inside its thread pool and reports races between
// its own threads. Only reports whose stacks lie in that library are silenced.
// The JVM of the Java bridge tests and the JDK's native libraries are uninstrumented
// as well and synchronise with their own primitives: the interceptors they call
// (malloc, memcmp, pread, ...) are not tracked, while the bridge's own code on the
// JVM's threads still is. zlib is among them: the JVM inflates classes from jars with it.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "race:libcpp-httplib.so\n"
           "called_from_lib:libjvm.so\ncalled_from_lib:libjimage.so\n"
           "called_from_lib:libjava.so\ncalled_from_lib:libzip.so\ncalled_from_lib:libz.so.1\n";
}
#endif
