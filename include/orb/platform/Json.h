#pragma once
/// @file
/// JSON as the SDK reads and writes it. Objects keep their members' order.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace ORB {

/// The one JSON type the API hands to the game.
using Json = nlohmann::ordered_json;

/// Raised where a JSON value cannot be read as the SDK needs it (a null where a
/// text is expected, a value that does not convert).
class JsonError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

namespace JsonUtil {

/// How deeply arrays and objects may nest (a scalar is depth 0, "[]" depth 1). Copying,
/// comparing and writing a value recurse once per level, so text from outside is
/// bounded before it becomes a value. The SDK reads the bound from the setting
/// "json_max_depth"; the sandbox uses the default.
inline constexpr std::size_t kDefaultMaxDepth = 128;
inline constexpr std::size_t kLargestMaxDepth = 1024;  ///< larger settings are cut to this
/// The bound in force: the installed source's value, else kDefaultMaxDepth.
std::size_t MaxDepth();
/// Where MaxDepth() comes from (the SDK's settings install theirs); nullptr for the
/// default. A source may not parse JSON itself. Any thread.
using MaxDepthSource = std::size_t (*)();
/// Where the depth limit comes from (default: the setting "json_max_depth").
void SetMaxDepthSource(MaxDepthSource source);

/// Parses text. Integers read as 64-bit integers, numbers with a fraction or an
/// exponent as doubles, null as absent. Text that is not JSON, or that nests deeper
/// than the bound (MaxDepth() unless given), gives a discarded value (is_discarded()),
/// never an exception. A null or an empty text is absent too.
Json Parse(const std::string& text);
/// Parse with an explicit depth limit.
Json Parse(const std::string& text, std::size_t maxDepth);
/// True when the parse result is usable (not discarded and not null).
inline bool IsPresent(const Json& value) {
    return !value.is_discarded() && !value.is_null();
}

/// Compact JSON: no white space; '"' and '\\' backslash-escaped; `\b \f \n \r \t`;
/// every other character below 32 or above 126 as `\u` followed by four lower-case
/// hex digits (UTF-16 surrogate pairs above U+FFFF). Raises JsonError for a value
/// nested deeper than the bound (MaxDepth() unless given) instead of writing it.
std::string Write(const Json& value);
/// Write with an explicit depth limit.
std::string Write(const Json& value, std::size_t maxDepth);

/// The text form of a value: strings unchanged, integers in decimal, booleans as
/// "True"/"False", other values as their compact JSON. Raises JsonError for null.
std::string ToText(const Json& value);
/// Conversions used when filling records. Numbers round half to even; text holding
/// a number is accepted; null gives 0 / false / "". Raise JsonError otherwise.
std::int64_t ToInt64(const Json& value);
/// The value as a 32-bit integer (numbers and number texts).
std::int32_t ToInt32(const Json& value);
/// The value as a bool.
bool ToBool(const Json& value);
/// The text form; "" for null.
std::string ToTextOrEmpty(const Json& value);

/// The text form of map[key]. Both give "" when map is absent (nullptr), not an object,
/// or has no such key; they differ on a member whose value is null: "" for the first,
/// JsonError for the second. The SDK calls these by name; the public SafeGetString
/// spellings forward to them.
std::string MemberTextOrEmpty(const Json* map, const std::string& key);
/// The text of map[key]; throws when the member is null.
std::string MemberTextOrThrow(const Json* map, const std::string& key);
/// The text of map[key]; "" when absent or null.
inline std::string MemberTextOrEmpty(const Json& map, const std::string& key) {
    return MemberTextOrEmpty(&map, key);
}
/// The text of map[key]; throws when the member is null.
inline std::string MemberTextOrThrow(const Json& map, const std::string& key) {
    return MemberTextOrThrow(&map, key);
}

}  // namespace JsonUtil

/// JsonUtil::MemberTextOrThrow under the name games know.
inline std::string SafeGetString(const Json* map, const std::string& key) {
    return JsonUtil::MemberTextOrThrow(map, key);
}
/// MemberTextOrThrow under its public name.
inline std::string SafeGetString(const Json& map, const std::string& key) {
    return JsonUtil::MemberTextOrThrow(&map, key);
}

}  // namespace ORB
