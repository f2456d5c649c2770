#pragma once
/// @file
/// In-app purchases, store-neutral: the product list (the pay service's buy list merged
/// with the store's prices), purchases with their server orders, the verification of
/// completed store purchases and the cancellation of failed ones. All operations are
/// static, called on the main thread, and report on the main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <orb/pay/BuyItemInfo.h>
#include <orb/pay/PayResults.h>
#include <orb/pay/SDKPayV3ErrorCode.h>
#include <orb/pay/SDKPayV3Proxy.h>
#include <orb/platform/Json.h>

namespace ORB {

/// In-app purchases, store-neutral: products, purchases, verification. All static,
/// called on the main thread; every callback runs on the main thread. See the guide
/// pages "The purchase lifecycle" and "Result codes".
class SDKPayV3 {
  public:
    /// Result of Init: a code, a message and the store's data.
    using GeneralCallback =
        std::function<void(SDKPayV3ErrorCode code, const std::string& message, const std::string& data)>;
    /// buyList: one object per product, or absent.
    using GetProductListCallBack = std::function<void(SDKPayV3ErrorCode code, const std::string& message,
                                                      const std::optional<std::vector<Json>>& buyList)>;
    /// Result of BuyItem: a code, a message and data (see BuyItemResult::data).
    using BuyItemCallBack =
        std::function<void(SDKPayV3ErrorCode code, const std::string& message, const std::string& data)>;
    /// Raw outcome of one pay service request; data is the response body, absent after a
    /// transport failure or when nothing was sent.
    using SDKPayV3CallBack =
        std::function<void(bool success, const std::string& message, const std::optional<std::string>& data)>;
    /// Type of LogDelegate.
    using RespondsToLog = std::function<void(const std::string& message)>;
    /// The typed buy report (BuyItemWithResult).
    using BuyItemResultCallBack = std::function<void(const BuyItemResult& result)>;
    /// The typed verdict (AddVerdictListener).
    using PayVerdictCallBack = std::function<void(const PayVerdict& verdict)>;

    /// The one instance, created on first use.
    static SDKPayV3& SharedManager();

    /// The client id of the last Init.
    const std::string& ClientID() const { return clientID_; }
    /// Sets ClientID().
    void setClientID(std::string value) { clientID_ = std::move(value); }
    /// The character id of the last Init.
    const std::string& CharacterID() const { return characterID_; }
    /// Sets CharacterID().
    void setCharacterID(std::string value) { characterID_ = std::move(value); }

    /// Offered to the game; the SDK never sets or invokes it.
    RespondsToLog LogDelegate;

    /// Named event fired on the event bus (V3SDKManager::RegisterEvent) each time the
    /// pay service answers a verification, or one could not be sent. Its arguments are
    /// four std::string values: the server order id, the store product id, the outcome
    /// code and a message. The code is the service's "error_code" as text ("0": the
    /// purchase is accepted and goes to the store proxy to be consumed; "5004": not
    /// confirmed yet, sent again), or "-1" when no answer came or no request could be
    /// made of the purchase. Fired on the main thread.
    static inline const char* const OnPayOrderVerified = "OnPayOrderVerified";

    /// Service name of the pay service.
    static inline std::string ServerName = "pay2";

    /// Stores the ids and initialises the provider's store proxy. An unregistered
    /// provider answers at once with PAY_CP_CHANNEL_NOT_EXIST (11) and
    /// "Provider :<name> not support!" (not a success: there is no store to buy from).
    /// Google Play reports once per store connection, and -1 when one is lost (see the
    /// threading guide page).
    static void Init(const std::string& ClientID, const std::string& Provider, const std::string& CharacterID,
                     GeneralCallback InitCallBack, const std::string& Extension = "");
    /// The pay service's buy list merged with the store's prices. An unregistered provider
    /// answers at once as Init does, without a list. Otherwise one report, on the main
    /// thread: 0 and one object per product (the buy-list entry plus "formatted_price" and
    /// "price_country"), or -1 / 6 with the reason (see "Result codes").
    static void GetProductList(const std::string& Provider, GetProductListCallBack Callback,
                               const std::string& Extension = "");
    /// Buys a product: cancels a pending earlier order, creates a server order, launches
    /// the store purchase. One report, on the main thread: 0 when the store completed the
    /// purchase (the product is granted by its verdict, OnPayOrderVerified), 1 pending, 2
    /// cancelled, -1 refused by the store or the service, 8 when no order could be made, 11
    /// without a store proxy. Its data names the order ("order_id") whenever one was
    /// created. BuyItemWithResult gives the same report typed.
    static void BuyItem(const BuyItemInfo& Info, BuyItemCallBack CallBack, const std::string& Extension = "");
    /// BuyItem with the report typed: the same purchase, the same one report, whose code,
    /// message and data are what BuyItem's callback gets.
    static void BuyItemWithResult(const BuyItemInfo& Info, BuyItemResultCallBack CallBack);

    /// Typed listeners of the verdicts ("OnPayOrderVerified"): called on the main thread,
    /// once per verification answer, after the event's listeners. Returns an id for
    /// RemoveVerdictListener.
    static std::uint64_t AddVerdictListener(PayVerdictCallBack listener);
    /// Removes a listener; an unknown id changes nothing.
    static void RemoveVerdictListener(std::uint64_t id);

    /// Called by store proxies: a completed store purchase (JSON text with at least
    /// "order_id" and "product_id") to verify, and a failed purchase's order to cancel.
    static void HandleVerifyOrder(const std::string& data, const std::string& provider);
    /// Cancels a failed purchase's order at the service (store proxies call it).
    static void HandleCancelOrder(const std::string& OrderID, const std::string& reason);

    /// Single pay service requests.
    static void GetServerInfo(SDKPayV3CallBack CallBack);
    /// GET "/status" of the pay service; one report.
    static void GetServerStatus(SDKPayV3CallBack CallBack);
    /// GET "/buylist"; one report.
    static void GetBuyList(const std::string& ClientID, const std::string& Provider,
                           SDKPayV3CallBack CallBack, const std::string& AccessToken,
                           const std::string& UserID);
    /// POST "/clientorder/create"; one report.
    static void CreateOrder(const std::string& ClientID, const std::string& AccountID,
                            const std::string& ServerID, const std::string& Provider,
                            const std::string& PayToken, const std::string& ProductID,
                            const std::string& Quantity, SDKPayV3CallBack CallBack,
                            const std::string& AccessToken, const std::string& CPProduct,
                            const std::string& CharacterID, const std::string& ExtensionInfo);
    /// GET "/unpaid/clientorder"; one report.
    static void QueryNotVerifyOrder(const std::string& ClientID, const std::string& AccountID,
                                    const std::string& ServerID, const std::string& Provider,
                                    SDKPayV3CallBack CallBack, const std::string& AccessToken);
    /// POST "/cancel/clientorder"; one report.
    static void CancelOrder(const std::string& OrderID, SDKPayV3CallBack CallBack, const std::string& Reason,
                            const std::string& AccessToken);
    /// POST "/order/honour/ext"; one report.
    static void VerifyOrder(const std::string& ClientID, const std::string& Provider,
                            const std::string& PayToken, const std::string& ProductID,
                            const std::string& Quantity, const std::string& Payload,
                            const std::string& CPProduct, SDKPayV3CallBack CallBack,
                            const std::string& AccessToken, const std::string& ExtensionInfo);
    /// POST "/order/honour/ext/without/paytoken"; one report.
    static void HonourExtWithOrderId(const std::string& Provider, const std::string& orderId,
                                     const std::string& IapInfo, SDKPayV3CallBack CallBack);
    /// POST "/order/exception/upload"; one report.
    static void ExceptionUpload(const std::string& Provider, const std::string& ExceptionPayload,
                                SDKPayV3CallBack CallBack);

    /// The local order list. A stored orderID throws std::invalid_argument.
    static void AddOrder(const std::string& orderID, const BuyItemInfo& Info);
    /// Removes an order from the local order list.
    static void DeleteOrder(const std::string& OrderID);

    /// Does nothing.
    static void Log(const std::string& message);

  private:
    SDKPayV3() = default;

    std::string clientID_;
    std::string characterID_;
};

}  // namespace ORB
