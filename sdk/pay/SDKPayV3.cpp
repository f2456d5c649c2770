/*
 * Gives the game its shared pay manager, starts the store proxy it asks for and passes order
 * records on to PayOrderStore. Init stores the client and character ids on the shared instance
 * first and only then hands control to the proxy registered under the provider name, so that proxy
 * must be registered before Init runs.
 */
#include <orb/pay/SDKPayV3.h>

#include <utility>

#include "platform/ProcessWide.h"
#include "sdk/pay/OrderStore.h"

namespace ORB {

SDKPayV3& SDKPayV3::SharedManager() {
    static Platform::Internal::ProcessWide<SDKPayV3> instance([] { return new SDKPayV3(); });
    return instance.Get();
}

void SDKPayV3::Init(const std::string& ClientID, const std::string& Provider, const std::string& CharacterID,
                    GeneralCallback InitCallBack, const std::string& Extension) {
    SDKPayV3& shared = SharedManager();
    shared.setClientID(ClientID);
    shared.setCharacterID(CharacterID);
    // The callback is moved away only inside this branch, which returns, so the path for an
    // unknown provider still holds it.
    if (SDKPayV3Proxy* proxy = SDKPayV3Proxy::P(Provider)) {
        proxy->Init(
            [InitCallBack = std::move(InitCallBack)](SDKPayV3ErrorCode code, const std::string& message,
                                                     const std::string& data) {
                if (InitCallBack) InitCallBack(code, message, data);
            },
            Extension);
        return;
    }
    // Not a success: the game must not go on to buy from a store that is not there.
    if (InitCallBack)
        InitCallBack(SDKPayV3ErrorCode::PAY_CP_CHANNEL_NOT_EXIST, "Provider :" + Provider + " not support!",
                     "");
}

void SDKPayV3::AddOrder(const std::string& orderID, const BuyItemInfo& Info) {
    PayOrderStore::AddOrder(orderID, Info);
}

void SDKPayV3::DeleteOrder(const std::string& OrderID) {
    PayOrderStore::DeleteOrder(OrderID);
}

void SDKPayV3::Log(const std::string&) {}

}  // namespace ORB
