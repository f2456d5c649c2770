// The product list: the pay service's buy list merged with the store's prices.
#include <memory>
#include <utility>

#include <orb/pay/SDKPayV3.h>

#include "platform/Callbacks.h"
#include "sdk/pay/PayInternal.h"
#include "sdk/pay/ProductListMerge.h"

namespace ORB {
namespace {

using Code = SDKPayV3ErrorCode;

// Failures leave list at its default, so nullopt marks them; a success passes a vector, even an
// empty one when no product matched.
void Report(const SDKPayV3::GetProductListCallBack& callback, Code code, const std::string& message,
            std::optional<std::vector<Json>> list = std::nullopt) {
    Platform::CallIfSet(callback, code, message, list);
}

// Hands the product ids to the store and merges its answer. A proxy may throw, or
// (against its contract) report more than once: the game still hears exactly once.
void Handle3rdGetProductList(SDKPayV3Proxy* proxy, std::shared_ptr<PayProductList::BuyList> list,
                             SDKPayV3::GetProductListCallBack Callback, const std::string& Extension) {
    // Shared between the store callback and the catch block below, and held on the heap because
    // the proxy may answer after this function has returned.
    auto reported = std::make_shared<bool>(false);
    const std::vector<std::string> products = list->products;
    try {
        proxy->ProductList(
            products,
            [list, Callback, reported](Code code, const std::string& message, const std::string& data) {
                // The flag is set before anything is reported, so a second answer arriving while
                // the game's callback runs is dropped too.
                if (*reported) return;
                *reported = true;
                // Success without data counts as a failure. The store's own code is not passed on;
                // only its message reaches the game.
                if (code != Code::IAS_ERROR_NO_ERROR || data.empty()) {
                    Report(Callback, Code::IAS_ERROR_UNKNOWN_ERROR,
                           "Get ORB product list 3rd error!  " + message);
                    return;
                }
                std::vector<Json> merged;
                try {
                    // The try covers the merge alone: an exception from the game's callback in the
                    // report further down must not be taken for a JSON error and reported again.
                    // Merge moves elements out of the shared list, which works because the flag
                    // lets it run once.
                    merged = PayProductList::Merge(*list, data);
                } catch (const std::exception& e) {
                    Report(Callback, Code::IAS_ERROR_JSON_ERROR, e.what());
                    return;
                }
                Report(Callback, Code::IAS_ERROR_NO_ERROR, message, std::move(merged));
            },
            Extension);
    } catch (const std::exception& e) {
        if (*reported) throw;  // the game's own callback threw: not ours to swallow
        *reported = true;
        // The proxy threw before it reported anything. With the flag now set, a callback it still
        // makes later stays silent.
        Report(Callback, Code::IAS_ERROR_UNKNOWN_ERROR,
               std::string("Get ORB product list 3rd error!  ") + e.what());
    }
}

}  // namespace

void SDKPayV3::GetProductList(const std::string& Provider, GetProductListCallBack Callback,
                              const std::string& Extension) {
    // Looked up before the request, so an unknown provider costs no network call. The raw pointer
    // is kept until the buy list arrives, so the proxy must live at least that long.
    SDKPayV3Proxy* proxy = SDKPayV3Proxy::P(Provider);
    if (!proxy) {
        Report(Callback, Code::PAY_CP_CHANNEL_NOT_EXIST, "Provider :" + Provider + " not support!");
        return;
    }
    GetBuyList(
        Internal::AppClientId(), Provider,
        [proxy, Callback = std::move(Callback), Extension](bool success, const std::string&,
                                                           const std::optional<std::string>& data) {
            if (!success) {
                Report(Callback, Code::IAS_ERROR_UNKNOWN_ERROR, "Get ORB product list error!");
                return;
            }
            const std::string body = data.value_or("");
            // Shared ownership keeps the parsed list alive for the store callback, which can run
            // after this lambda has ended.
            auto list = std::make_shared<PayProductList::BuyList>();
            // Both failures carry the same error code; the message, which ends with the raw body,
            // is what tells them apart.
            switch (PayProductList::ParseBuyList(body, *list)) {
                case PayProductList::ParseResult::JsonError:
                    Report(Callback, Code::IAS_ERROR_UNKNOWN_ERROR,
                           "Get ORB product list is json error!" + body);
                    return;
                case PayProductList::ParseResult::Empty:
                    Report(Callback, Code::IAS_ERROR_UNKNOWN_ERROR,
                           "Get ORB product list is empty! data = " + body);
                    return;
                case PayProductList::ParseResult::Ok:
                    break;
            }
            Handle3rdGetProductList(proxy, std::move(list), Callback, Extension);
        },
        "", "");
}

}  // namespace ORB
