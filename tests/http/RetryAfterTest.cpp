// A refusal's Retry-After: the header reaches the response, and is read as the wait it
// asks for, in seconds or as an HTTP date, only on a 503 or a 429.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include <orb/platform/HttpRequest.h>

#include "platform/http/HttpClient.h"
#include "platform/http/RetryAfter.h"
#include "sdk/core/Http2Internal.h"
#include "support/LoopbackServer.h"
#include "support/Pump.h"

namespace ORB::Test {
namespace {

using std::chrono::seconds;

// 2024-01-01T00:00:00Z.
const Platform::Clock::TimePoint kNow = Platform::Clock::TimePoint(seconds(1704067200));

// One row of the parser table. The name becomes the suffix of the generated test's name, so it
// must be unique within the table and hold only letters and digits. An expected nullopt means that
// the value can't be read as a wait at all, which differs from a wait of 0.
struct ParseCase {
    const char* name;
    const char* value;
    std::optional<std::int64_t> expected;  // seconds
};

class RetryAfterParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RetryAfterParse, ReadsSecondsAndDates) {
    const ParseCase& c = GetParam();
    const std::optional<seconds> got = Platform::Http::ParseRetryAfter(c.value, kNow);
    // This must stop the test on a mismatch: once both sides are known to agree, a present result
    // guarantees that *c.expected below can be dereferenced.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.value;
    if (got) {
        EXPECT_EQ(got->count(), *c.expected);
    }
}

// The dates are measured against kNow, midnight at the start of 2024: 00:01:30 is 90 seconds
// later, and 1 January 2025 is 366 * 86400 = 31622400 seconds later, 2024 being a leap year. The
// asctime form names no zone and is read as GMT. A date already past gives 0, and a number too
// large is held at 2147483647 and not rejected. Signs, fractions, other zone names and trailing
// text make the whole value unreadable.
INSTANTIATE_TEST_SUITE_P(
    Http, RetryAfterParse,
    ::testing::Values(ParseCase{"Seconds", "45", 45}, ParseCase{"Zero", "0", 0},
                      ParseCase{"Huge", "99999999999999999999", 2147483647},
                      ParseCase{"ImfFixdate", "Mon, 01 Jan 2024 00:01:30 GMT", 90},
                      ParseCase{"Rfc850", "Monday, 01-Jan-24 00:02:00 GMT", 120},
                      ParseCase{"Asctime", "Mon Jan  1 01:00:00 2024", 3600},
                      ParseCase{"NextYear", "Wed, 01 Jan 2025 00:00:00 GMT", 31622400},
                      ParseCase{"DateInThePast", "Sun, 06 Nov 1994 08:49:37 GMT", 0},
                      ParseCase{"Empty", "", std::nullopt}, ParseCase{"Negative", "-5", std::nullopt},
                      ParseCase{"Fraction", "4.5", std::nullopt}, ParseCase{"Words", "soon", std::nullopt},
                      ParseCase{"NotGmt", "Mon, 01 Jan 2024 00:01:30 UTC", std::nullopt},
                      ParseCase{"BadMonth", "Mon, 01 Foo 2024 00:01:30 GMT", std::nullopt},
                      ParseCase{"TrailingText", "Mon, 01 Jan 2024 00:01:30 GMT x", std::nullopt},
                      ParseCase{"BadHour", "Mon, 01 Jan 2024 25:01:30 GMT", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// One answer of the loopback server, and the wait that the mapped outcome should carry. Here
// nullopt covers both an unreadable header and a status for which the header is ignored.
struct StatusCase {
    const char* name;
    int status;
    const char* header;  // nullptr: none sent
    std::optional<std::int64_t> expected;
};

class RetryAfterOverHttp : public ::testing::TestWithParam<StatusCase> {
  protected:
    // The client is shared by the whole process, so each row shuts it down and leaves nothing in
    // flight for the next.
    void TearDown() override { Platform::HttpClient::Shutdown(); }
};

TEST_P(RetryAfterOverHttp, OnlyARefusalCarriesAWait) {
    // The row is copied, and the handlers capture copies in turn, so they don't depend on this
    // variable.
    const StatusCase c = GetParam();
    LoopbackServer server([c](httplib::Server& s) {
        s.Get("/x", [c](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            if (c.header) res.set_header("Retry-After", c.header);
            res.set_header("X-Other", "  padded value  ");
            res.set_content("busy", "text/plain");
        });
    });
    std::optional<Internal::TextOutcome> outcome;
    std::string other;
    std::string retryAfterHeader;
    auto request = Platform::HttpRequest::Create(
        server.Url("/x"), Platform::HttpMethod::Get,
        [&](Platform::HttpRequest& r, const Platform::HttpResponse* response) {
            // Filling the outcome also ends the PumpUntil wait below. The strings are filled in
            // the same callback, so they are ready when the wait ends.
            outcome = Internal::MapCompletion(r, response);
            if (response) {
                other = response->Header("x-other");  // names compare without case
                retryAfterHeader = response->Header("Retry-After");
            }
        });
    ASSERT_TRUE(request);
    request->Send();
    // The outcome is dereferenced further down, so a request that never completes has to end the
    // test here.
    ASSERT_TRUE(PumpUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(other, "padded value");
    // The raw header stays readable whatever the status, even on the 200 and 500 rows; only the
    // mapped outcome leaves the wait out. A header that was not sent reads as an empty string.
    EXPECT_EQ(retryAfterHeader, c.header ? c.header : "");
    ASSERT_EQ(outcome->retryAfter.has_value(), c.expected.has_value());
    if (c.expected) {
        EXPECT_EQ(outcome->retryAfter->count(), *c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Http, RetryAfterOverHttp,
                         ::testing::Values(StatusCase{"Unavailable", 503, "45", 45},
                                           StatusCase{"TooMany", 429, "7", 7},
                                           StatusCase{"UnavailableWithoutHeader", 503, nullptr, std::nullopt},
                                           StatusCase{"UnavailableUnreadable", 503, "later", std::nullopt},
                                           StatusCase{"ServerError", 500, "45", std::nullopt},
                                           StatusCase{"Success", 200, "45", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ORB::Test
