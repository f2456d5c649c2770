# The HTTP tests serve with the packaged cpp-httplib (plain and TLS) and make their
# own test certificate with OpenSSL.
set(ORB_TEST_EXTRA_LIBS PkgConfig::CPPHTTPLIB OpenSSL::SSL OpenSSL::Crypto)
