// The JSON contract every module relies on: reading keeps order and 64-bit integers,
// bad text never raises, the writer is compact with fixed escaping, and the value
// conversions used to fill records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <orb/platform/Json.h>

namespace {

using ORB::Json;
using ORB::JsonError;
namespace JsonUtil = ORB::JsonUtil;

// The keys are deliberately not in alphabetical order, so a container that sorts them would fail.
// The input is already compact, which is why the written text can be compared with it directly.
TEST(JsonRead, ObjectsKeepMemberOrderAndWriteBackUnchanged) {
    const std::string text = R"({"zeta":1,"alpha":{"y":true,"b":null},"mid":[3,"x"],"a":"t"})";
    const Json v = JsonUtil::Parse(text);
    ASSERT_TRUE(v.is_object());
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "mid", "a"}));
    EXPECT_EQ(JsonUtil::Write(v), text);
}

// The flag picks which of the two expected values is compared; the other one is a filler 0.
struct NumberCase {
    const char* text;
    bool integer;  // read as a signed 64-bit integer (else as a double)
    std::int64_t asInteger;
    double asDouble;
};

// The kind depends on both spelling and range. 9223372036854775807 stays an integer and the next
// number up becomes a double, while 1e3 is a double despite being whole, because it has an
// exponent.
TEST(JsonRead, NumbersReadAsInt64OrDouble) {
    const NumberCase cases[] = {
        {"0", true, 0, 0},
        {"-1", true, -1, 0},
        {"42", true, 42, 0},
        {"9223372036854775807", true, std::numeric_limits<std::int64_t>::max(), 0},
        {"-9223372036854775808", true, std::numeric_limits<std::int64_t>::min(), 0},
        // Beyond int64: only a double can hold it.
        {"9223372036854775808", false, 0, 9223372036854775808.0},
        {"18446744073709551615", false, 0, 18446744073709551615.0},
        {"-9223372036854775809", false, 0, -9223372036854775809.0},
        {"1.5", false, 0, 1.5},
        {"-0.25", false, 0, -0.25},
        // Numbers with an exponent are numbers too, never 0.
        {"1e3", false, 0, 1000.0},
        {"1E-2", false, 0, 0.01},
        {"-2.5e+2", false, 0, -250.0},
        {"5e0", false, 0, 5.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The same at the top level, inside an array and inside an object.
        const Json top = JsonUtil::Parse(c.text);
        const Json arr = JsonUtil::Parse(std::string("[") + c.text + "]");
        const Json obj = JsonUtil::Parse(std::string(R"({"o":{"n":)") + c.text + "}}");
        ASSERT_TRUE(arr.is_array());
        ASSERT_TRUE(obj.is_object());
        for (const Json* v : {&top, &arr[0], &obj["o"]["n"]}) {
            if (c.integer) {
                // In nlohmann's library is_number_integer() is true for unsigned values as well,
                // so the second test is needed to pin down the signed kind.
                ASSERT_TRUE(v->is_number_integer() && !v->is_number_unsigned()) << v->type_name();
                EXPECT_EQ(v->get<std::int64_t>(), c.asInteger);
            } else {
                ASSERT_TRUE(v->is_number_float()) << v->type_name();
                EXPECT_DOUBLE_EQ(v->get<double>(), c.asDouble);
            }
        }
    }
}

TEST(JsonRead, ScalarsAndNull) {
    EXPECT_EQ(JsonUtil::Parse(R"("t\u00e9\n")").get<std::string>(), "t\xC3\xA9\n");
    EXPECT_EQ(JsonUtil::Parse("true"), Json(true));
    EXPECT_EQ(JsonUtil::Parse(" false "), Json(false));
    // A null parses successfully and yet does not count as present, whereas an empty object does.
    // Callers that must tell null from bad text need is_discarded().
    const Json null = JsonUtil::Parse("null");
    EXPECT_TRUE(null.is_null());
    EXPECT_FALSE(JsonUtil::IsPresent(null));
    EXPECT_TRUE(JsonUtil::IsPresent(JsonUtil::Parse("{}")));
}

TEST(JsonRead, BadTextGivesAbsentWithoutRaising) {
    // Two entries pass an explicit length because they contain a zero byte, where conversion from
    // a plain literal would stop. The 8-byte one is a valid 7-character object plus a trailing
    // zero, which must not be ignored.
    const std::vector<std::string> bad = {
        "",
        " ",
        "{",
        "}",
        "[1,]",
        "{\"a\":}",
        "{\"a\" 1}",
        "nul",
        "tru",
        "01",
        "1.",
        ".5",
        "1e",
        "-",
        "NaN",
        "Infinity",
        "'single'",
        "{\"a\":1}}",
        "[1] [2]",
        "\"unterminated",
        "\"bad \\x escape\"",
        "\"\\ud800\"",   // lone surrogate escape
        "\"\xff\xfe\"",  // not UTF-8
        std::string("\"a\0b\"", 5),
        std::string("{\"a\":1}\0", 8),
        "<html>502 Bad Gateway</html>",
        std::string(100000, '['),  // deeply nested, never closed
    };
    for (const auto& text : bad) {
        // Cut to 40 characters so the entry with 100000 brackets does not flood a failure message.
        SCOPED_TRACE(text.substr(0, 40));
        // Starts out as null, which is not discarded, so the check below passes only if Parse
        // really delivered its failure value.
        Json v;
        EXPECT_NO_THROW(v = JsonUtil::Parse(text));
        EXPECT_TRUE(v.is_discarded());
        EXPECT_FALSE(JsonUtil::IsPresent(v));
    }
}

// Well-formed but deeper than the nesting bound (JsonDepthTest has the bound itself):
// refused like bad text, without raising.
TEST(JsonRead, DeepButValidNestingIsRefusedWithoutRaising) {
    // The brackets are balanced, so depth is the sole reason for refusal, unlike the unclosed run
    // in the list of bad texts.
    const int depth = 20000;
    const std::string text = std::string(depth, '[') + std::string(depth, ']');
    Json v;
    ASSERT_NO_THROW(v = JsonUtil::Parse(text));
    EXPECT_TRUE(v.is_discarded());
}

// A repeated key keeps the place where it first stood and takes the last value given.
TEST(JsonRead, RepeatedKeyKeepsItsFirstPlaceWithTheLastValue) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;  // written back
    };
    // Objects both below and above the size at which members are looked up by hash.
    auto members = [](int from, int to) {
        // Writes members for the half-open range from..to, each with a leading comma, so it must
        // follow an existing member. members(0, 2) gives ,"k0":0,"k1":1 and an empty range gives
        // nothing.
        std::string out;
        for (int i = from; i < to; ++i) out += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
        return out;
    };
    // Worked example, the first large case: "first" stays at the front but now holds "again", and
    // k3 stays between k2 and k4 with -3 in place of 3. In "thrice" the value passes from 1
    // through an object to "last" without moving.
    const std::vector<Case> cases = {
        {"small", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
        {"thrice", R"({"a":1,"a":{"x":1},"b":0,"a":"last"})", R"({"a":"last","b":0})"},
        {"value becomes a container", R"({"a":1,"b":2,"a":[1,{"c":2}]})", R"({"a":[1,{"c":2}],"b":2})"},
        {"nested", R"({"o":{"x":1,"y":2,"x":3},"o2":[{"k":1,"k":2}]})",
         R"({"o":{"x":3,"y":2},"o2":[{"k":2}]})"},
        {"large, repeat of an early key", "{\"first\":0" + members(0, 40) + ",\"first\":\"again\",\"k3\":-3}",
         "{\"first\":\"again\"" + members(0, 3) + ",\"k3\":-3" + members(4, 40) + "}"},
        {"large, repeat of keys added after the look-up switched",
         "{\"z\":0" + members(0, 100) + ",\"k99\":\"x\",\"k20\":\"y\",\"z\":\"w\"}",
         "{\"z\":\"w\"" + members(0, 20) + ",\"k20\":\"y\"" + members(21, 99) + ",\"k99\":\"x\"}"},
        // Siblings at one depth: the second object's look-up knows nothing of the first's.
        {"large objects side by side, same keys",
         "{\"a\":{\"z\":0" + members(0, 30) + "},\"b\":{\"y\":1" + members(10, 30) + ",\"k12\":\"b\"}}",
         "{\"a\":{\"z\":0" + members(0, 30) + "},\"b\":{\"y\":1" + members(10, 12) + ",\"k12\":\"b\"" +
             members(13, 30) + "}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json v = JsonUtil::Parse(c.text);
        ASSERT_TRUE(v.is_object());
        // Comparing the written text checks both the place and the value of each member at once.
        EXPECT_EQ(JsonUtil::Write(v), c.expected);
    }
}

// Large documents (the order file, long lists of records) read as nlohmann's own
// order-keeping parser reads them.
TEST(JsonRead, LargeDocumentsReadLikeTheLibraryParser) {
    Json record = Json::object();
    for (const char* key : {"ClientID", "Provider", "CPProduct", "Quantity", "ORDER_CANCEL", "ORDER_TIME"})
        record[key] = std::string("v-") + key;
    record["n"] = -7;
    record["f"] = 2.5;
    record["list"] = Json::array({1, "two", nullptr, true});
    // Assembled as text because a Json object cannot hold a repeated key, and repeated keys are
    // part of what is being read here.
    std::string orders = "{";
    std::string list = "[";
    for (int i = 0; i < 600; ++i) {
        // 7919 and 500 share no factor, so the first 500 rounds produce 500 different ids and the
        // last 100 repeat the first 100. Round 0 gives orb100000, round 1 gives orb100419, and
        // round 500 gives orb100000 again.
        const std::string id = "orb" + std::to_string(100000 + (i * 7919) % 500);  // repeats included
        orders += (i ? "," : "") + ("\"" + id + "\":") + JsonUtil::Write(record);
        list += (i ? "," : "") + JsonUtil::Write(Json{{"id", i}, {"record", record}});
    }
    orders += "}";
    list += "]";
    for (const std::string* text : {&orders, &list}) {
        const Json ours = JsonUtil::Parse(*text);
        // The library's parser acts as the reference. Each order carries the same record, so the
        // repeats here test place and count, not which value wins; the repeated-key test covers
        // that.
        const Json reference = Json::parse(*text);
        ASSERT_TRUE(ours.is_structured());
        EXPECT_EQ(ours.size(), reference.size());
        // Written as a plain truth check so that a mismatch does not print both large texts.
        EXPECT_TRUE(JsonUtil::Write(ours) == JsonUtil::Write(reference));
    }
    EXPECT_EQ(JsonUtil::Parse(orders).size(), 500u);
}

// Both fields are std::string so that an input can contain a zero byte.
struct EscapeCase {
    std::string in;
    std::string out;  // without the surrounding quotes
};

// The output is pure ASCII: bytes outside 32 to 126 become short escapes or four-digit ones. Above
// U+FFFF a pair is needed: U+1F600 minus 0x10000 is 0xF600, whose upper ten bits 0x3D give d83d
// and lower ten bits 0x200 give de00. Broken input is replaced byte by byte, so the truncated
// two-byte sequence yields two replacement characters.
TEST(JsonWrite, StringEscaping) {
    const EscapeCase cases[] = {
        {"plain text 123", "plain text 123"},
        {"", ""},
        {"a\"b", "a\\\"b"},
        {"back\\slash", "back\\\\slash"},
        {"/", "/"},
        {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        {std::string("a\0b", 3), "a\\u0000b"},
        {"\x01\x1f", "\\u0001\\u001f"},
        {"\x0b", "\\u000b"},
        {" ~", " ~"},                                    // 32 and 126 stay
        {"\x7f", "\\u007f"},                             // 127 is above 126
        {"\xC3\xA9", "\\u00e9"},                         // é
        {"\xC2\xA0", "\\u00a0"},                         // no-break space
        {"\xE2\x82\xAC", "\\u20ac"},                     // €
        {"\xE4\xB8\xAD\xE6\x96\x87", "\\u4e2d\\u6587"},  // 中文
        {"\xEF\xBF\xBF", "\\uffff"},
        {"\xF0\x9F\x98\x80", "\\ud83d\\ude00"},      // 😀 as a surrogate pair
        {"\xF4\x8F\xBF\xBF", "\\udbff\\udfff"},      // U+10FFFF
        {"x\xF0\x9F\x8E\xAEy", "x\\ud83c\\udfaey"},  // 🎮 between ASCII
        // Broken UTF-8 never raises; each bad byte becomes U+FFFD.
        {"\xFF", "\\ufffd"},
        {"a\x80z", "a\\ufffdz"},
        {"\xE2\x82", "\\ufffd\\ufffd"},                        // truncated
        {"\xC0\xAF", "\\ufffd\\ufffd"},                        // overlong '/'
        {"\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},             // encoded surrogate
        {"\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        std::string written;
        // Worth asserting because the library's own dump() throws on invalid UTF-8 by default.
        ASSERT_NO_THROW(written = JsonUtil::Write(Json(c.in)));
        EXPECT_EQ(written, "\"" + c.out + "\"");
        // Keys are escaped the same way.
        Json obj = Json::object();
        // Runs for the empty string too, so an empty key must be written as a normal member.
        obj[c.in] = 1;
        EXPECT_EQ(JsonUtil::Write(obj), "{\"" + c.out + "\":1}");
    }
}

// Limited to well-formed text, since a broken byte is written as U+FFFD and the original byte
// cannot be recovered from that.
TEST(JsonWrite, WellFormedTextRoundTrips) {
    const std::string samples[] = {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "q\"\\\n\x01\x7f"};
    for (const auto& s : samples) {
        const Json back = JsonUtil::Parse(JsonUtil::Write(Json(s)));
        ASSERT_TRUE(back.is_string());
        EXPECT_EQ(back.get<std::string>(), s);
    }
}

TEST(JsonWrite, CompactWithEveryKind) {
    Json v = Json::object();
    v["s"] = "x";
    v["i"] = -5;
    v["big"] = std::numeric_limits<std::int64_t>::max();
    // Set from code because the reader turns this number into a double; the writer still has to
    // print the unsigned kind digit for digit.
    v["u"] = std::uint64_t{18446744073709551615ULL};
    v["d"] = 1.5;
    v["t"] = true;
    v["f"] = false;
    v["n"] = nullptr;
    v["a"] = Json::array({1, Json::array({2}), Json::object()});
    v["o"] = Json::object();
    EXPECT_EQ(JsonUtil::Write(v),
              R"({"s":"x","i":-5,"big":9223372036854775807,"u":18446744073709551615,"d":1.5,"t":true,)"
              R"("f":false,"n":null,"a":[1,[2],{}],"o":{}})");
    EXPECT_EQ(JsonUtil::Write(Json::array()), "[]");
    // A failed parse that is written out again becomes null, so the output remains valid JSON.
    EXPECT_EQ(JsonUtil::Write(Json(Json::value_t::discarded)), "null");
}

TEST(JsonWrite, DoublesRoundTripAndStayDoubles) {
    // Includes whole values such as -2.0 and 0.0, which need a fraction or an exponent in the
    // text, or they would be read back as integers. 5e-324 is the smallest positive double.
    const double values[] = {0.1,           1.0 / 3.0,          -2.0, 0.0, 1e300, -1e-300, 5e-324,
                             123456789.125, 9007199254740993.0, 1e21};
    for (const double d : values) {
        const std::string text = JsonUtil::Write(Json(d));
        SCOPED_TRACE(text);
        const Json back = JsonUtil::Parse(text);
        ASSERT_TRUE(back.is_number_float());
        // Exact equality is intended: the text must carry enough digits to restore the very same
        // double.
        EXPECT_EQ(back.get<double>(), d);
    }
    EXPECT_EQ(JsonUtil::Write(Json(2.0)), "2.0");
    // JSON has no spelling for NaN or infinity, so these do not round-trip; a reader gets null
    // instead of a number.
    EXPECT_EQ(JsonUtil::Write(Json(std::nan(""))), "null");
    EXPECT_EQ(JsonUtil::Write(Json(std::numeric_limits<double>::infinity())), "null");
}

TEST(SafeGetString, TextFormsAndAbsence) {
    const Json map = JsonUtil::Parse(
        R"({"s":"text","e":"","i":42,"neg":-7,"big":9223372036854775807,"t":true,"f":false,"n":null})");
    ASSERT_TRUE(map.is_object());
    // Booleans come out capitalised, unlike their JSON spelling, so code that compares the result
    // must expect True and False. The null member n is left out of the table because it raises, as
    // the next test shows.
    const struct {
        const char* key;
        const char* expected;
    } cases[] = {
        {"s", "text"}, {"e", ""},      {"i", "42"},     {"neg", "-7"}, {"big", "9223372036854775807"},
        {"t", "True"}, {"f", "False"}, {"missing", ""}, {"S", ""},  // keys are case-sensitive
    };
    for (const auto& c : cases) EXPECT_EQ(ORB::SafeGetString(map, c.key), c.expected) << c.key;

    // A null, an array or a discarded value in place of the map gives the empty text, so a caller
    // can pass on a failed parse without checking it first.
    EXPECT_EQ(ORB::SafeGetString(nullptr, "s"), "");
    const Json notAMap = JsonUtil::Parse(R"(["s"])");
    EXPECT_EQ(ORB::SafeGetString(notAMap, "s"), "");
    const Json absent = JsonUtil::Parse("not json");
    EXPECT_EQ(ORB::SafeGetString(absent, "s"), "");
}

// A missing key gives the empty text but a key whose value is null raises, so callers reading data
// that may hold nulls must be ready for JsonError.
TEST(SafeGetString, NullMemberRaises) {
    const Json map = JsonUtil::Parse(R"({"account_name":null})");
    EXPECT_THROW(ORB::SafeGetString(map, "account_name"), JsonError);
}

TEST(JsonConvert, ToInt64) {
    // Rounding applies to numbers: 2.5 and 3.5 go to 2 and 4, their even neighbours. Text may have
    // surrounding spaces and a sign but must spell a whole number, so "1.5" is refused although
    // the number 2.5 is accepted. Null counts as 0.
    const struct {
        const char* json;
        std::int64_t expected;
    } ok[] = {
        {"42", 42},
        {"-7", -7},
        {"\"42\"", 42},
        {"\" -7 \"", -7},
        {"\"+5\"", 5},
        {"null", 0},
        {"2.5", 2},  // halves go to the even neighbour
        {"3.5", 4},
        {"-2.5", -2},
        {"-3.5", -4},
        {"0.5", 0},
        {"2.4999", 2},
        {"2.5001", 3},
        {"1e3", 1000},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"\"-9223372036854775808\"", std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : ok) EXPECT_EQ(JsonUtil::ToInt64(JsonUtil::Parse(c.json)), c.expected) << c.json;

    // 9223372036854775808 reaches the conversion as a double equal to 2 to the power 63, one above
    // the largest result. It has to be caught by a range check, because casting such a double to a
    // 64-bit integer is undefined in C++.
    const char* bad[] = {"\"abc\"",
                         "\"4x\"",
                         "\"\"",
                         "\"1.5\"",
                         "true",
                         "[]",
                         "{}",
                         "1e19",
                         "9223372036854775808",
                         "\"9223372036854775808\""};
    for (const char* c : bad) EXPECT_THROW(JsonUtil::ToInt64(JsonUtil::Parse(c)), JsonError) << c;
    // The reader does not produce unsigned values, so this kind is built by hand to exercise its
    // own range check; a small one such as 5 converts normally.
    EXPECT_THROW(JsonUtil::ToInt64(Json(std::uint64_t{9223372036854775808ULL})), JsonError);
    EXPECT_EQ(JsonUtil::ToInt64(Json(std::uint64_t{5})), 5);
}

TEST(JsonConvert, ToInt32) {
    EXPECT_EQ(JsonUtil::ToInt32(JsonUtil::Parse("2147483647")), 2147483647);
    // Spelled as a subtraction because 2147483648 does not fit a 32-bit int, so negating that
    // literal would give a wider type.
    EXPECT_EQ(JsonUtil::ToInt32(JsonUtil::Parse("\"-2147483648\"")), -2147483647 - 1);
    // Halfway between -1 and -2, and -2 is the even neighbour.
    EXPECT_EQ(JsonUtil::ToInt32(JsonUtil::Parse("-1.5")), -2);
    EXPECT_EQ(JsonUtil::ToInt32(JsonUtil::Parse("null")), 0);
    // Fits in 64 bits but not in 32, and must raise instead of being cut down to a wrong value.
    EXPECT_THROW(JsonUtil::ToInt32(JsonUtil::Parse("2147483648")), JsonError);
    EXPECT_THROW(JsonUtil::ToInt32(JsonUtil::Parse("\"x\"")), JsonError);
}

TEST(JsonConvert, ToBool) {
    // A number is true when it is not zero, so -3 is true and 0.0 is false. Text is matched as
    // true or false in either letter case, which is why the number 1 is accepted while the text
    // "1" raises. Null is false.
    const struct {
        const char* json;
        bool expected;
    } ok[] = {
        {"true", true},     {"false", false},     {"1", true},          {"0", false},
        {"-3", true},       {"0.0", false},       {"2.5", true},        {"\"true\"", true},
        {"\"TRUE\"", true}, {"\"False\"", false}, {"\"fAlSe\"", false}, {"null", false},
    };
    for (const auto& c : ok) EXPECT_EQ(JsonUtil::ToBool(JsonUtil::Parse(c.json)), c.expected) << c.json;
    const char* bad[] = {"\"yes\"", "\"1\"", "\"\"", "[]", "{}"};
    for (const char* c : bad) EXPECT_THROW(JsonUtil::ToBool(JsonUtil::Parse(c)), JsonError) << c;
}

TEST(JsonConvert, ToTextAndToTextOrEmpty) {
    // The two functions part ways on null: this one gives the empty text, while ToText raises, as
    // the last check shows.
    EXPECT_EQ(JsonUtil::ToTextOrEmpty(JsonUtil::Parse("null")), "");
    EXPECT_EQ(JsonUtil::ToTextOrEmpty(JsonUtil::Parse("\"x\"")), "x");
    EXPECT_EQ(JsonUtil::ToTextOrEmpty(JsonUtil::Parse("5")), "5");
    EXPECT_EQ(JsonUtil::ToTextOrEmpty(JsonUtil::Parse("true")), "True");
    EXPECT_EQ(JsonUtil::ToText(JsonUtil::Parse("1.5")), "1.5");
    // Containers come back as compact JSON, in which inner strings keep their quotes, whereas a
    // string at the top level is returned bare.
    EXPECT_EQ(JsonUtil::ToText(JsonUtil::Parse(R"({"a":[1,"b"]})")), R"({"a":[1,"b"]})");
    EXPECT_THROW(JsonUtil::ToText(JsonUtil::Parse("null")), JsonError);
}

}  // namespace
