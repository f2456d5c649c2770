// The packaged cpp-httplib is a prebuilt, uninstrumented library: ThreadSanitizer
// cannot see the synchronisation inside its thread pool and reports races between
// its own threads. Only reports whose stacks lie in that library are silenced.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }
#endif
