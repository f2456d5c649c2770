#pragma once
// Reading a service's Retry-After (RFC 9110 10.2.3): delay-seconds or an HTTP date.
#include <chrono>
#include <optional>
#include <string>

#include <orb/platform/Clock.h>
#include <orb/platform/HttpRequest.h>

namespace ORB::Platform::Http {

// How long the value asks to wait from now: the seconds as given, or the time until
// the date (zero for a date in the past); nullopt for anything else. Dates in the
// three forms recipients must accept: "Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994".
std::optional<std::chrono::seconds> ParseRetryAfter(const std::string& value, Clock::TimePoint now);

// The wait a refusal asks for: only a 503 or a 429 with a readable Retry-After.
std::optional<std::chrono::seconds> RetryAfterOf(const HttpResponse& response, Clock::TimePoint now);

}  // namespace ORB::Platform::Http
