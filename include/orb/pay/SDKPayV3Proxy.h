#pragma once
/// @file
/// The seam between the store-neutral pay logic and one app store. A store subclasses
/// SDKPayV3Proxy, registers one instance under its provider name at start-up, and is
/// then driven through the five virtual operations. Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <orb/pay/BuyItemInfo.h>
#include <orb/pay/SDKPayV3ErrorCode.h>

namespace ORB {

/// The seam between the store-neutral pay logic and one app store (see the file text).
class SDKPayV3Proxy {
  public:
    /// Result of Init.
    using InitCallBack =
        std::function<void(SDKPayV3ErrorCode code, const std::string& message, const std::string& data)>;
    /// Result of ProductList.
    using GetProductListCallBack =
        std::function<void(SDKPayV3ErrorCode code, const std::string& message, const std::string& data)>;
    /// Result of Buy.
    using BuyItemCallBack =
        std::function<void(SDKPayV3ErrorCode code, const std::string& message, const std::string& data)>;

    /// A proxy for the provider name _mode.
    explicit SDKPayV3Proxy(std::string _mode);
    virtual ~SDKPayV3Proxy() = default;
    SDKPayV3Proxy(const SDKPayV3Proxy&) = delete;
    SDKPayV3Proxy& operator=(const SDKPayV3Proxy&) = delete;

    /// Provider name of this proxy.
    const std::string& Mode() const { return mode_; }
    /// Sets Mode().
    void setMode(std::string mode) { mode_ = std::move(mode); }

    /// The registry, provider name -> proxy. Registered proxies live for the whole run;
    /// the registry does not own them.
    static std::map<std::string, SDKPayV3Proxy*>& Proxies();
    /// Switches DebugProxy output on.
    static inline bool sDebugModeProxy = false;

    /// Adds p under this proxy's Mode (not p's). A name already registered throws
    /// std::invalid_argument and keeps the first proxy.
    void Register(SDKPayV3Proxy* p);
    /// The proxy registered under _mode, or nullptr.
    static SDKPayV3Proxy* P(const std::string& _mode);
    /// Logs msg at information level while sDebugModeProxy is on.
    static void DebugProxy(const std::string& msg);

    /// Reports code IAS_ERROR_NO_ERROR once the store is ready; may report again later
    /// (a lost store connection).
    virtual void Init(InitCallBack CallBack, const std::string& Extension);
    /// Exactly one report per call. Success: code 0 and, as data, JSON text of an array
    /// of objects with "product_id", "formatted_price" and "price_country".
    virtual void ProductList(const std::vector<std::string>& Products, GetProductListCallBack CallBack,
                             const std::string& Extension);
    /// One report of the store's outcome. A completed purchase also goes to
    /// SDKPayV3::HandleVerifyOrder(JSON with at least "order_id" and "product_id",
    /// Mode()); a failed or cancelled one to SDKPayV3::HandleCancelOrder(orderID, reason).
    /// Extension is the order-creation response body.
    virtual void Buy(const BuyItemInfo& Info, const std::string& orderID, BuyItemCallBack CallBack,
                     const std::string& Extension);
    /// After the pay service accepted the purchase: finish it with the store.
    virtual void ConsumeProduct(const std::string& CPProductID, const std::string& ORBOrderID,
                                const std::string& Extensions);
    /// The "payload" of a verification for a stored order with a pay token.
    virtual std::string CreatePayload(const BuyItemInfo& Info, const std::string& JsonParam);
    /// Seconds until this proxy sends the verification of ORBOrderID again, when it
    /// knows; none by default. Read after each verdict that is not final.
    virtual std::optional<std::int64_t> VerifyAgainInSeconds(const std::string& ORBOrderID);

  private:
    std::string mode_;
};

}  // namespace ORB
