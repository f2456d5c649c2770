// Request bodies nested deeper than the JSON bound are refused as bad input; the
// sandbox never recurses over them (a 35,000-deep body once ended the process).
#include <string>

#include "SandboxFixture.h"

namespace orb::services::testing {
namespace {

std::string NestedArrays(std::size_t depth) {
    return std::string(depth, '[') + "1" + std::string(depth, ']');
}

using NestingTest = SandboxTest;

TEST_F(NestingTest, BuildConfigBodiesDeeperThanTheBoundAreRefused) {
    const struct {
        const char* name;
        std::string body;
        int status;
    } cases[] = {
        // 128 levels: the member's 127 arrays inside the body's object.
        {"at the bound", R"({"bundle_id":"b","sdk":)" + NestedArrays(127) + "}", 200},
        {"one past", R"({"bundle_id":"b","sdk":)" + NestedArrays(128) + "}", 400},
        {"35000 deep", R"({"bundle_id":"b","sdk":)" + NestedArrays(35000) + "}", 400},
        {"35000 unclosed", std::string(35000, '['), 400},
    };
    auto cli = Client();
    for (const auto& c : cases) {
        auto r = cli.Post("/beta/sdk", c.body, "application/json");
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, c.status) << c.name;
        if (c.status == 400) {
            EXPECT_EQ(Json::parse(r->body).at("error_code"), "1001") << c.name;
        }
    }
    EXPECT_EQ(sb().BuildReports().size(), 1u);
    // Still serving.
    EXPECT_EQ(AnonymousLogin().status, 200);
}

}  // namespace
}  // namespace orb::services::testing
