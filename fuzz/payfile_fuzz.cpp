// Fuzz target of the completed-payment file reader: any bytes parse without a crash, and
// a list that parses writes out and parses back as the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sdk/pay/gplay/PayFileFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const ORB::Gplay::PayFileParse parsed = ORB::Gplay::ParsePayFile(bytes);
    if (!parsed.ok) {
        if (parsed.error.empty() || !parsed.records.empty()) std::abort();
        return 0;
    }
    const ORB::Gplay::PayFileParse again =
        ORB::Gplay::ParsePayFile(ORB::Gplay::SerializePayFile(parsed.records));
    if (!again.ok || again.records != parsed.records) std::abort();
    return 0;
}
