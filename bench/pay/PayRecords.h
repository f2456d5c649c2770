#pragma once
// The records the pay benchmarks store: real-sized pay tokens (384 characters, as the
// demo's), signatures and purchase data, each record unique by its index.
#include <cstddef>
#include <string>

#include "sdk/pay/gplay/PayFileFormat.h"

namespace ORB::Bench {

inline constexpr std::size_t kTokenLength = 384;

inline std::string Token(int i) {
    std::string t = "pt" + std::to_string(i) + "-";
    t.resize(kTokenLength, 'x');
    return t;
}

inline ORB::Gplay::PayRecord Payment(int i) {
    return {{"product_id", "kq.gem.60"},
            {"order_id", "orb" + std::to_string(i)},
            {"reason", ""},
            {"purchase_token", Token(i)},
            {"purchase_state", "1"},
            {"signature", std::string(344, 's')},
            {"iap_data", std::string(400, 'j')},
            {"character_id", "1"},
            {"account_id", "100001"},
            {"server_id", "1"}};
}

}  // namespace ORB::Bench
