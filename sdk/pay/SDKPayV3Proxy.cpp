/*
 * Keeps the process-wide table of store proxies by mode name and supplies defaults that do nothing
 * for the store operations. Register adds a proxy and P finds it again. The table holds plain
 * pointers and nothing here removes or deletes them, so a registered proxy must outlive the
 * lookups.
 */
#include <orb/pay/SDKPayV3Proxy.h>

#include <stdexcept>
#include <utility>

#include <orb/platform/Log.h>
#include "platform/ProcessWide.h"

namespace ORB {

SDKPayV3Proxy::SDKPayV3Proxy(std::string _mode) : mode_(std::move(_mode)) {}

std::map<std::string, SDKPayV3Proxy*>& SDKPayV3Proxy::Proxies() {
    // Never destroyed: proxies may be looked up while the process winds down.
    static Platform::Internal::ProcessWide<std::map<std::string, SDKPayV3Proxy*>> proxies(
        [] { return new std::map<std::string, SDKPayV3Proxy*>(); });
    return proxies.Get();
}

void SDKPayV3Proxy::Register(SDKPayV3Proxy* p) {
    // emplace leaves an existing entry alone, so a second proxy with the same mode throws and the
    // first stays registered.
    if (!Proxies().emplace(mode_, p).second)
        throw std::invalid_argument("An item with the same key has already been added. Key: " + mode_);
}

SDKPayV3Proxy* SDKPayV3Proxy::P(const std::string& _mode) {
    auto it = Proxies().find(_mode);
    return it == Proxies().end() ? nullptr : it->second;
}

void SDKPayV3Proxy::DebugProxy(const std::string& msg) {
    if (sDebugModeProxy) Log::Info(msg);
}

void SDKPayV3Proxy::Init(InitCallBack, const std::string&) {}
void SDKPayV3Proxy::ProductList(const std::vector<std::string>&, GetProductListCallBack, const std::string&) {
}
void SDKPayV3Proxy::Buy(const BuyItemInfo&, const std::string&, BuyItemCallBack, const std::string&) {}
void SDKPayV3Proxy::ConsumeProduct(const std::string&, const std::string&, const std::string&) {}
std::string SDKPayV3Proxy::CreatePayload(const BuyItemInfo&, const std::string&) {
    return "";
}
// No value means no re-send time to report; a verdict then carries just the pay logic's own repeat
// time, if any.
std::optional<std::int64_t> SDKPayV3Proxy::VerifyAgainInSeconds(const std::string&) {
    return std::nullopt;
}

}  // namespace ORB
