// JSON reading and writing as the SDK relies on it: order-keeping objects, 64-bit
// integers, a compact writer with fixed escaping, and conversions that never let a
// parser exception reach the caller.
#include <orb/platform/Json.h>

#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>
#include "platform/Hex.h"

namespace ORB {
namespace JsonUtil {
namespace {

void AppendHex4(std::string& out, unsigned unit) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(unit >> 8), static_cast<unsigned char>(unit)};
    out += "\\u";
    out += Platform::HexLower(bytes, sizeof bytes);
}

void AppendCodePoint(std::string& out, std::uint32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        AppendHex4(out, 0xD800 + (cp >> 10));
        AppendHex4(out, 0xDC00 + (cp & 0x3FF));
    } else {
        AppendHex4(out, cp);
    }
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the bytes there do
// not start a well-formed sequence (overlong, surrogate, beyond U+10FFFF, truncated).
std::size_t DecodeUtf8(const std::string& s, std::size_t i, std::uint32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    std::size_t len;
    std::uint32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

void WriteString(std::string& out, const std::string& s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                ++i;
                continue;
            case '\\':
                out += "\\\\";
                ++i;
                continue;
            case '\b':
                out += "\\b";
                ++i;
                continue;
            case '\f':
                out += "\\f";
                ++i;
                continue;
            case '\n':
                out += "\\n";
                ++i;
                continue;
            case '\r':
                out += "\\r";
                ++i;
                continue;
            case '\t':
                out += "\\t";
                ++i;
                continue;
            default:
                break;
        }
        if (c >= 32 && c <= 126) {
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x80) {
            AppendHex4(out, c);
            ++i;
        } else {
            std::uint32_t cp = 0;
            const std::size_t len = DecodeUtf8(s, i, cp);
            if (len == 0) {
                // Broken UTF-8 is written as the replacement character, one per bad byte.
                AppendHex4(out, 0xFFFD);
                ++i;
            } else {
                AppendCodePoint(out, cp);
                i += len;
            }
        }
    }
    out += '"';
}

void WriteDouble(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";  // JSON has no text for NaN or infinity
        return;
    }
    // The shortest text that reads back as the same double, locale-independent.
    // nlohmann's own writer, not std::to_chars: that one links 170 KB of tables.
    std::string text = Json(d).dump();
    // Keep it a double when read back: "2" would come back as an integer.
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    out += text;
}

std::atomic<MaxDepthSource>& DepthSource() {
    static std::atomic<MaxDepthSource> source{nullptr};
    return source;
}

// The writer recurses once per level; depth counts the containers open around v.
void WriteValue(std::string& out, const Json& v, std::size_t depth, std::size_t maxDepth) {
    if ((v.is_object() || v.is_array()) && depth >= maxDepth)
        throw JsonError("JSON value nested deeper than " + std::to_string(maxDepth) + " levels: not written");
    switch (v.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                WriteString(out, it.key());
                out += ':';
                WriteValue(out, it.value(), depth + 1, maxDepth);
            }
            out += '}';
            break;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                WriteValue(out, e, depth + 1, maxDepth);
            }
            out += ']';
            break;
        }
        case Json::value_t::string:
            WriteString(out, v.get_ref<const std::string&>());
            break;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            break;
        case Json::value_t::number_float:
            WriteDouble(out, v.get<double>());
            break;
        case Json::value_t::binary: {
            out += '[';
            bool first = true;
            for (const auto b : v.get_binary()) {
                if (!first) out += ',';
                first = false;
                out += std::to_string(static_cast<unsigned>(b));
            }
            out += ']';
            break;
        }
        case Json::value_t::null:
        case Json::value_t::discarded:
        default:
            out += "null";
            break;
    }
}

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Nearest integer, halves to the even neighbour, whatever the FP rounding mode.
double RoundHalfEven(double d) {
    const double fl = std::floor(d);
    const double diff = d - fl;
    if (diff < 0.5) return fl;
    if (diff > 0.5) return fl + 1.0;
    return std::fmod(fl, 2.0) == 0.0 ? fl : fl + 1.0;
}

std::int64_t DoubleToInt64(double d) {
    if (!std::isfinite(d)) throw JsonError("number is not finite: cannot convert to an integer");
    const double r = RoundHalfEven(d);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0)
        throw JsonError("number out of the 64-bit integer range: " + Write(Json(d)));
    return static_cast<std::int64_t>(r);
}

std::int64_t TextToInt64(const std::string& text) {
    const std::string t = Trim(text);
    const char* b = t.data();
    const char* e = t.data() + t.size();
    if (b != e && *b == '+') ++b;  // from_chars takes '-' but not '+'
    std::int64_t v = 0;
    const auto res = std::from_chars(b, e, v);
    if (b == e || res.ec != std::errc() || res.ptr != e)
        throw JsonError("text is not an integer");  // the text itself may be anything: not logged
    return v;
}

// Builds the document from the parser's events. nlohmann's own builders look each new
// member up with ordered_map's linear search (and its callback builder rescans the
// parent after every nested object), which makes large objects and long arrays of
// records quadratic. Here an open object's members are gathered in a plain vector, with
// a hash index of their positions once it grows past a few members, and moved into the
// object when it closes. (ordered_map's own vector holds pairs with a const key, which
// it copies, values and all, every time it grows.) The results are the same: members
// in document order, and a repeated key keeps its first position with the last value.
class DomBuilder {
  public:
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit DomBuilder(std::size_t maxDepth) : maxDepth_(maxDepth) {}

    Json Take() { return std::move(root_); }

    bool null() { return Add(Json(nullptr)); }
    bool boolean(bool value) { return Add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return Add(Json(value)); }
    // Unsigned integers that fit are stored as signed 64-bit ones so that every reader
    // sees one integer kind; larger ones only fit a double.
    bool number_unsigned(Json::number_unsigned_t value) {
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Add(Json(static_cast<std::int64_t>(value)));
        return Add(Json(static_cast<double>(value)));
    }
    bool number_float(Json::number_float_t value, const string_t&) { return Add(Json(value)); }
    bool string(string_t& value) { return Add(Json(std::move(value))); }
    bool binary(binary_t& value) {
        Json bytes(Json::value_t::binary);
        bytes.get_binary() = std::move(value);
        return Add(std::move(bytes));
    }

    bool start_object(std::size_t) { return Open(Json(Json::value_t::object)); }
    bool start_array(std::size_t) { return Open(Json(Json::value_t::array)); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }

    bool key(string_t& name) {
        Frame& frame = Top();
        const std::size_t at = frame.Find(name);
        if (at != kNone) {
            member_ = &frame.members[at].second;
        } else {
            frame.members.emplace_back(std::move(name), nullptr);
            frame.Indexed(frame.members.size() - 1);
            member_ = &frame.members.back().second;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

  private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // Up to this many members a linear look-up is cheaper than keeping an index.
    static constexpr std::size_t kLinearMembers = 16;

    struct Frame {
        Json* container = nullptr;
        // An object's members so far (pairs whose key moves rather than copies).
        std::vector<std::pair<std::string, Json>> members;
        // Member position by key hash; made when the object outgrows kLinearMembers.
        std::unique_ptr<std::unordered_multimap<std::size_t, std::size_t>> index;

        std::size_t Find(const std::string& name) {
            if (!index) {
                for (std::size_t i = 0; i < members.size(); ++i)
                    if (members[i].first == name) return i;
                if (members.size() < kLinearMembers) return kNone;
                index = std::make_unique<std::unordered_multimap<std::size_t, std::size_t>>();
                index->reserve(members.size() * 2);
                for (std::size_t i = 0; i < members.size(); ++i) index->emplace(Hash(members[i].first), i);
                return kNone;
            }
            const auto range = index->equal_range(Hash(name));
            for (auto it = range.first; it != range.second; ++it)
                if (members[it->second].first == name) return it->second;
            return kNone;
        }
        void Indexed(std::size_t at) {
            if (index) index->emplace(Hash(members[at].first), at);
        }
        static std::size_t Hash(const std::string& name) { return std::hash<std::string>{}(name); }
    };

    Frame& Top() { return stack_[open_ - 1]; }

    // Places a value where the parser is: the root, the end of the open array, or the
    // member whose key came last. Returns where it went.
    Json* Place(Json&& value) {
        if (open_ == 0) {
            root_ = std::move(value);
            return &root_;
        }
        Json* container = Top().container;
        if (container->is_array()) {
            auto& items = *container->get_ptr<Json::array_t*>();
            items.push_back(std::move(value));
            return &items.back();
        }
        *member_ = std::move(value);
        return member_;
    }
    bool Add(Json&& value) {
        Place(std::move(value));
        return true;
    }
    bool Open(Json&& container) {
        // Refusing here stops the parse: nothing deeper is ever built.
        if (open_ >= maxDepth_) return false;
        // The pointer stays valid: nothing is added to the parent until this closes.
        Json* placed = Place(std::move(container));
        // Frames stay in the stack when they close, so their member vectors keep their
        // capacity for the next object at that depth.
        if (open_ == stack_.size()) stack_.emplace_back();
        Frame& frame = stack_[open_++];
        frame.container = placed;
        return true;
    }
    bool Close() {
        Frame& frame = Top();
        if (frame.container->is_object()) {
            // ordered_map is a vector of members underneath; appending there skips its search.
            Json::object_t::Container& members = *frame.container->get_ptr<Json::object_t*>();
            members.reserve(frame.members.size());
            for (auto& member : frame.members)
                members.emplace_back(std::move(member.first), std::move(member.second));
            frame.members.clear();
            frame.index.reset();
        }
        --open_;
        return true;
    }

    const std::size_t maxDepth_;
    Json root_;
    Json* member_ = nullptr;
    std::vector<Frame> stack_;
    std::size_t open_ = 0;
};

}  // namespace

std::size_t MaxDepth() {
    const MaxDepthSource source = DepthSource().load(std::memory_order_acquire);
    if (source == nullptr) return kDefaultMaxDepth;
    const std::size_t depth = source();
    if (depth == 0) return kDefaultMaxDepth;
    return depth < kLargestMaxDepth ? depth : kLargestMaxDepth;
}

void SetMaxDepthSource(MaxDepthSource source) {
    DepthSource().store(source, std::memory_order_release);
}

Json Parse(const std::string& text) {
    return Parse(text, MaxDepth());
}

Json Parse(const std::string& text, std::size_t maxDepth) {
    // The parser stops at a NUL byte as if the text ended there; a NUL is never valid
    // JSON (not even inside a string), so such text is rejected as a whole.
    if (text.empty() || text.find('\0') != std::string::npos) return Json(Json::value_t::discarded);
    try {
        DomBuilder builder(maxDepth);
        if (!Json::sax_parse(text, &builder)) return Json(Json::value_t::discarded);
        return builder.Take();
    } catch (...) {
        // Only allocation failure can get here; bad text never raises.
        return Json(Json::value_t::discarded);
    }
}

std::string Write(const Json& value) {
    return Write(value, MaxDepth());
}

std::string Write(const Json& value, std::size_t maxDepth) {
    std::string out;
    WriteValue(out, value, 0, maxDepth);
    return out;
}

std::string ToText(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            return value.get<std::string>();
        case Json::value_t::boolean:
            return value.get<bool>() ? "True" : "False";
        case Json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::null:
        case Json::value_t::discarded:
            throw JsonError("value is null");
        default:
            return Write(value);
    }
}

std::int64_t ToInt64(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return 0;
        case Json::value_t::number_integer:
            return value.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            const auto u = value.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                throw JsonError("number out of the 64-bit integer range: " + std::to_string(u));
            return static_cast<std::int64_t>(u);
        }
        case Json::value_t::number_float:
            return DoubleToInt64(value.get<double>());
        case Json::value_t::string:
            return TextToInt64(value.get_ref<const std::string&>());
        default:
            throw JsonError(std::string("cannot convert a JSON ") + value.type_name() + " to an integer");
    }
}

std::int32_t ToInt32(const Json& value) {
    const std::int64_t v = ToInt64(value);
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        throw JsonError("number out of the 32-bit integer range: " + std::to_string(v));
    return static_cast<std::int32_t>(v);
}

bool ToBool(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;
        case Json::value_t::string: {
            std::string t = Trim(value.get_ref<const std::string&>());
            for (auto& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (t == "true") return true;
            if (t == "false") return false;
            throw JsonError("text is not a boolean");
        }
        default:
            throw JsonError(std::string("cannot convert a JSON ") + value.type_name() + " to a boolean");
    }
}

std::string ToTextOrEmpty(const Json& value) {
    if (value.is_null() || value.is_discarded()) return std::string();
    return ToText(value);
}

namespace {

const Json* FindMember(const Json* map, const std::string& key) {
    if (map == nullptr || !map->is_object()) return nullptr;
    const auto it = map->find(key);
    return it == map->end() ? nullptr : &*it;
}

}  // namespace

std::string MemberTextOrEmpty(const Json* map, const std::string& key) {
    const Json* member = FindMember(map, key);
    return member && !member->is_null() ? ToText(*member) : std::string();
}

std::string MemberTextOrThrow(const Json* map, const std::string& key) {
    const Json* member = FindMember(map, key);
    if (!member) return std::string();
    if (member->is_null()) throw JsonError("member \"" + key + "\" is null");
    return ToText(*member);
}

}  // namespace JsonUtil

}  // namespace ORB
