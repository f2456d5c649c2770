# cpp-httplib's imported target is made by the top-level CMakeLists.txt and linked
# into orb_test_support there; nothing is left to do here.
