// Nesting bounds of the JSON reader and writer: text or values deeper than the bound
// are refused (a parse error, a JsonError) instead of recursing until the stack ends.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include <orb/platform/Json.h>
#include <orb/platform/Settings.h>

#include "platform/settings/SettingKeys.h"

namespace {

using ORB::Json;
using ORB::JsonError;
using ORB::Settings;
namespace JsonUtil = ORB::JsonUtil;

// depth arrays around a 1, or depth objects {"k":...} around a 1.
std::string NestedArrays(std::size_t depth) {
    return std::string(depth, '[') + "1" + std::string(depth, ']');
}
std::string NestedObjects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"k\":";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

// count empty arrays in one array: long, but two levels deep.
std::string WideArray(std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += i ? ",[]" : "[]";
    return text + "]";
}

// Built from the inside out by moving, never copying (a copy recurses per level).
Json DeepValue(std::size_t depth) {
    Json v = 1;
    for (std::size_t i = 0; i < depth; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(v));
        v = std::move(outer);
    }
    return v;
}

class JsonDepth : public ::testing::Test {
  protected:
    void TearDown() override { Settings::Instance().Unset("json_max_depth"); }
};

TEST_F(JsonDepth, ReaderAcceptsUpToTheDefaultBoundAndRefusesDeeper) {
    const struct {
        const char* name;
        std::string text;
        bool present;
    } cases[] = {
        {"arrays at the bound", NestedArrays(128), true},
        {"arrays one past", NestedArrays(129), false},
        {"objects at the bound", NestedObjects(128), true},
        {"objects one past", NestedObjects(129), false},
        {"mixed one past", "{\"a\":" + NestedArrays(128) + "}", false},
        // Deep enough to overflow any recursive reader or copy.
        {"35000 arrays", NestedArrays(35000), false},
        {"35000 objects", NestedObjects(35000), false},
        {"unclosed 100000", std::string(100000, '['), false},
        {"wide but shallow", WideArray(20000), true},
    };
    for (const auto& c : cases) {
        const Json v = JsonUtil::Parse(c.text);
        EXPECT_EQ(JsonUtil::IsPresent(v), c.present) << c.name;
        if (c.present) {
            EXPECT_EQ(JsonUtil::Write(v), c.text) << c.name;
        }
    }
}

TEST_F(JsonDepth, AServiceEntryNested15000DeepIsRefusedAsAWhole) {
    const std::string text = R"({"servers":{"auth2":{"host":"h","deep":)" + NestedArrays(15000) + "}}}";
    EXPECT_TRUE(JsonUtil::Parse(text).is_discarded());
}

TEST_F(JsonDepth, WriterRefusesValuesDeeperThanTheBound) {
    EXPECT_EQ(JsonUtil::Write(DeepValue(128)), NestedArrays(128));
    EXPECT_THROW(JsonUtil::Write(DeepValue(129)), JsonError);
    // An order file or any other value 30,000 deep: an error, not a crash.
    const Json deep = DeepValue(30000);
    try {
        JsonUtil::Write(deep);
        ADD_FAILURE() << "a 30000-deep value was written";
    } catch (const JsonError& e) {
        EXPECT_NE(std::string(e.what()).find("128"), std::string::npos) << e.what();
    }
    // ToText writes containers too.
    EXPECT_THROW(JsonUtil::ToText(deep), JsonError);
    // An explicit bound wins over the setting.
    EXPECT_EQ(JsonUtil::Write(DeepValue(3), 3), "[[[1]]]");
    EXPECT_THROW(JsonUtil::Write(DeepValue(3), 2), JsonError);
    EXPECT_TRUE(JsonUtil::Parse("[[1]]", 1).is_discarded());
    EXPECT_EQ(JsonUtil::Parse("7", 0), Json(7));
}

TEST_F(JsonDepth, TheBoundComesFromTheSetting) {
    const struct {
        const char* value;
        std::size_t bound;
    } cases[] = {
        {"4", 4},    {"300", 300}, {"1000000", JsonUtil::kLargestMaxDepth},  // cut to the largest bound
        {"0", 128},  // unusable values keep the default
        {"-3", 128}, {"ten", 128}, {"", 128},
    };
    for (const auto& c : cases) {
        Settings::Instance().Set("json_max_depth", c.value);
        EXPECT_EQ(JsonUtil::MaxDepth(), c.bound) << c.value;
        EXPECT_TRUE(JsonUtil::IsPresent(JsonUtil::Parse(NestedArrays(c.bound)))) << c.value;
        EXPECT_TRUE(JsonUtil::Parse(NestedArrays(c.bound + 1)).is_discarded()) << c.value;
        EXPECT_NO_THROW(JsonUtil::Write(DeepValue(c.bound))) << c.value;
        EXPECT_THROW(JsonUtil::Write(DeepValue(c.bound + 1)), JsonError) << c.value;
    }
    Settings::Instance().Unset("json_max_depth");
    EXPECT_EQ(JsonUtil::MaxDepth(), 128u);
    EXPECT_EQ(Settings::Instance().Get(ORB::SettingKeys::JsonMaxDepth), "128");
}

}  // namespace
