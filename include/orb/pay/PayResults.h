#pragma once
/// @file
/// Typed outcomes of purchases: the buy report's reason (BuyItemResult) and the pay
/// service's verdict on a completed purchase (PayVerdict).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <orb/pay/PayServiceCode.h>
#include <orb/pay/SDKPayV3ErrorCode.h>

namespace ORB {

/// Why a purchase ended as it did; the one value a game switches on.
enum class BuyItemReason : std::int32_t {
    /// The store reported the purchase completed (code IAS_ERROR_NO_ERROR). The product
    /// is granted once its PayVerdict says PayServiceCode::Accepted.
    Purchased = 0,
    /// The store holds the purchase pending (code IAS_ERROR_PAYMENT_IS_PAYING, for
    /// example a cash payment). It completes later; its PayVerdict follows then.
    Pending = 1,
    /// The player cancelled in the store (code IAS_ERROR_PAYMENT_IS_CANCEL).
    Cancelled = 2,
    /// The store refused or failed; BuyItemResult::store_code holds its response code.
    StoreRefused = 3,
    /// The pay service refused to create the order; BuyItemResult::service_code holds its
    /// "error_code".
    ServiceRefused = 4,
    /// A request to the pay service failed: no answer (BuyItemResult::network says what
    /// failed) or a non-success HTTP status (BuyItemResult::http_status).
    NetworkFailure = 5,
    /// A purchase was still being checked, or its earlier order could not be cancelled
    /// (code IAS_ERROR_CREATE_ORDER_FAILURE with "cancel order failure , can not create
    /// new order").
    OrderCheckFailed = 6,
    /// An order was created but no store proxy is registered for the provider (code
    /// PAY_CP_CHANNEL_NOT_EXIST).
    NoStoreChannel = 7,
    /// Anything else: the product list was not fetched, the product is unknown to the
    /// store, no character token is held, the order id came twice.
    Other = 8,
};

/// What failed when a request got no usable answer.
enum class NetworkFailure : std::int32_t {
    None = 0,        ///< nothing failed on the network
    Connect = 1,     ///< no connection: host unknown, refused, unreachable
    TimeOut = 2,     ///< the connection (20 s) or the whole request (60 s) timed out
    Tls = 3,         ///< the TLS handshake or the certificate check failed
    HttpStatus = 4,  ///< the service answered with a non-success HTTP status
    Transfer = 5,    ///< the connection broke or the answer was unreadable or too large
    Aborted = 6,     ///< the request was aborted (the HTTP client shut down)
};

/// The member's name ("Cancelled").
std::string ToString(BuyItemReason reason);
/// The member's name ("TimeOut").
std::string ToString(NetworkFailure failure);

/// One buy report, typed. code, message and data are exactly what the BuyItemCallBack
/// of SDKPayV3::BuyItem receives for the same purchase; the other members are the same
/// facts typed, so no text needs parsing.
struct BuyItemResult {
    /// The code BuyItemCallBack gets.
    SDKPayV3ErrorCode code = SDKPayV3ErrorCode::IAS_ERROR_UNKNOWN_ERROR;
    /// The message BuyItemCallBack gets.
    std::string message;
    /// The data BuyItemCallBack gets: the service's answer where the flow passes one, else
    /// a small JSON object of the facts below ({"order_id":..., "store_code":7,
    /// "retryable":false}).
    std::string data;

    /// Why the purchase ended so.
    BuyItemReason reason = BuyItemReason::Other;
    /// The server order of this purchase; "" when none was created. The same id arrives
    /// in the purchase's PayVerdict and "OnPayOrderVerified".
    std::string order_id;
    /// The pay service's "error_code" as it sent it ("5001"); "" when it sent none.
    std::string service_code;
    /// The store's response code (Google Play's BillingResponseCode: 1 user cancelled,
    /// 7 item already owned, ...), when the store answered.
    std::optional<int> store_code;
    /// The HTTP status of a non-success answer.
    std::optional<int> http_status;
    /// What failed when reason is BuyItemReason::NetworkFailure.
    NetworkFailure network = NetworkFailure::None;
    /// Buying the same product again, without the player changing anything, may
    /// succeed: true for network failures, a busy order check, "already has unpaid"
    /// (the SDK cancelled those orders) and store errors that pass; false for a cancel,
    /// a pending purchase (wait for it), an owned item (the SDK verifies the one owned),
    /// an unknown product.
    bool retryable = false;
};

/// The pay service's answer on one completed purchase, typed; the same facts as the
/// event "OnPayOrderVerified" (SDKPayV3::OnPayOrderVerified).
struct PayVerdict {
    /// The server order, the id the purchase's BuyItemResult::order_id named.
    std::string order_id;
    /// The store product id.
    std::string product_id;
    /// The service's "error_code" as text ("0", "5004"); "-1" when no answer came.
    std::string code;
    /// code, typed.
    PayServiceCode service_code = PayServiceCode::NoAnswer;
    /// The service's "error_msg", or what failed when no answer came.
    std::string message;
    /// True only for "0": the product is granted and nothing is sent again.
    bool final = false;
    /// When not final: the seconds until the SDK sends this verification again, when it
    /// knows them (its own quick repeats, or the store proxy's pace); absent when the
    /// store proxy decides later (Google Play: at its next 15-second heartbeat at the
    /// latest).
    std::optional<std::int64_t> resend_in_seconds;
};

}  // namespace ORB
