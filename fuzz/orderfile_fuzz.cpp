// The local order file as the pay module reads it: any content either reads as the
// order map or is refused, and a file that does not parse is left as it was on disk
// (the reads and the writes that need a parsed map never replace it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include <orb/platform/AtomicFile.h>
#include <orb/platform/Json.h>

#include "FuzzHost.h"
#include "sdk/pay/OrderStore.h"

namespace Store = ORB::PayOrderStore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ORB::Fuzz::InstallQuietHost();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string path = Store::OrderListPath();
    if (!ORB::Platform::WriteFileAtomically(path, text)) std::abort();

    const std::optional<ORB::Json> dict = Store::GetOrderDict();
    if (dict) {
        if (!dict->is_object()) std::abort();
        for (auto it = dict->begin(); it != dict->end(); ++it) {
            (void)Store::RecordText(it.value(), Store::ORDER_CANCEL);
            (void)Store::RecordTime(it.value());
        }
    }
    try {
        (void)Store::GetOrderInfoFromList("fuzz-order");
    } catch (const std::exception&) {
        // JsonError for a file that is no object: the documented refusal.
    }
    try {
        Store::DeleteOrder("fuzz-order");
    } catch (const std::exception&) {
    }
    if (!dict) {
        const std::optional<std::string> after = ORB::Platform::ReadWholeFile(path);
        if (!after || *after != text) std::abort();  // an unparsable file was touched
    }
    return 0;
}
