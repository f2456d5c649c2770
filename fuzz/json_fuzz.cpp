// The SDK's JSON reader and writer: any text either parses or is refused (never a
// crash, never deeper than the bound), and what the writer gives back for a parsed
// value re-parses to a value that writes the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <orb/platform/Json.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ORB::Json value = ORB::JsonUtil::Parse(text);
    if (!ORB::JsonUtil::IsPresent(value)) return 0;

    // Within the bound on the way in, so within it on the way out: Write may not throw.
    const std::string written = ORB::JsonUtil::Write(value);
    const ORB::Json again = ORB::JsonUtil::Parse(written);
    if (!ORB::JsonUtil::IsPresent(again)) std::abort();
    if (ORB::JsonUtil::Write(again) != written) std::abort();
    if (again != value) std::abort();

    // The conversions used to fill records: a JsonError is their normal refusal.
    try {
        (void)ORB::JsonUtil::ToTextOrEmpty(value);
    } catch (const ORB::JsonError&) {
    }
    try {
        (void)ORB::JsonUtil::ToInt64(value);
    } catch (const ORB::JsonError&) {
    }
    try {
        (void)ORB::JsonUtil::ToBool(value);
    } catch (const ORB::JsonError&) {
    }
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            try {
                (void)ORB::SafeGetString(value, it.key());
            } catch (const ORB::JsonError&) {
            }
        }
    }
    return 0;
}
