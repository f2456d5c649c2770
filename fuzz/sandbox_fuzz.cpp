// The sandbox's decoding of what a client sends: URL-encoded forms into its
// parameters, JSON bodies through the bounded reader and back out through its
// serializer, and the JSON inside bearer tokens. Bad input is refused with an
// HttpError (a 4xx answer), never a crash.
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <orb/platform/Json.h>

#include "Core.h"
#include "Crypto.h"
#include "FormDecoding.h"

namespace detail = orb::services::detail;

namespace {

void Form(const std::string& text) {
    httplib::Request req;
    std::vector<std::pair<std::string, std::string>> fields;
    detail::ParseUrlEncoded(text, fields);
    for (const auto& [k, v] : fields) req.params.emplace(k, v);
    const detail::Params params(req);
    // A form field given twice keeps its last value.
    std::map<std::string, std::string> last;
    for (const auto& [k, v] : req.params) last[k] = v;
    for (const auto& [k, v] : last) {
        if (!params.Has(k)) std::abort();
        if (params.Get(k, v.size()) != v) std::abort();
        if (!v.empty()) {
            try {
                (void)params.Get(k, v.size() - 1);
                std::abort();  // longer than allowed must be refused
            } catch (const detail::HttpError& e) {
                if (e.status != 400) std::abort();
            }
        }
    }
}

void Body(const std::string& text) {
    const detail::Json doc = ORB::JsonUtil::Parse(text);
    if (!ORB::JsonUtil::IsPresent(doc)) return;
    const std::string dumped = detail::Dump(doc);
    const detail::Json again = ORB::JsonUtil::Parse(dumped);
    if (!ORB::JsonUtil::IsPresent(again) || detail::Dump(again) != dumped) std::abort();
}

// A token signed with the sandbox's own secret, so decoding gets past the signature.
void Token(const std::string& text) {
    const auto cut = text.find('\n');
    const std::string header =
        cut == std::string::npos ? R"({"alg":"HS256","typ":"JWT"})" : text.substr(0, cut);
    const std::string body = cut == std::string::npos ? text : text.substr(cut + 1);
    const std::string signing = detail::Base64UrlEncode(header) + "." + detail::Base64UrlEncode(body);
    const std::string secret = "fuzz-secret";
    const std::string token = signing + "." + detail::Base64UrlEncode(detail::HmacSha256(secret, signing));
    const detail::Tokens tokens(secret);
    try {
        (void)tokens.Verify(token, detail::TokenKind::Account, 1700000000);
    } catch (const detail::HttpError& e) {
        if (e.status != 401) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            Form(text);
            break;
        case 1:
            Body(text);
            break;
        default:
            Token(text);
            break;
    }
    return 0;
}
