#pragma once
/// @file
/// Result codes of every pay callback.
#include <cstdint>
#include <string>

namespace ORB {

/// The result code of every pay callback (see the guide page "Result codes").
enum class SDKPayV3ErrorCode : std::int32_t {
    /// A failure without a code of its own: the store refused or failed the purchase,
    /// the pay service refused the order, the product list could not be made, the store
    /// connection was lost. The message (and BuyItemResult) says which.
    IAS_ERROR_UNKNOWN_ERROR = -1,
    /// Success. For BuyItem: the store completed the purchase; the product is granted
    /// when its verdict ("OnPayOrderVerified") says "0".
    IAS_ERROR_NO_ERROR = 0,
    /// BuyItem: the store holds the purchase pending (a payment still to clear). Do not
    /// buy again; the verdict follows when the store completes it.
    IAS_ERROR_PAYMENT_IS_PAYING = 1,
    /// BuyItem: the player cancelled in the store; the order is cancelled.
    IAS_ERROR_PAYMENT_IS_CANCEL = 2,
    /// Not reported by this SDK.
    IAS_ERROR_MISSING_PARAMETER = 3,
    /// GetProductList: the store's prices could not be merged into the product list.
    IAS_ERROR_JSON_ERROR = 6,
    /// Internal: the pending earlier order could not be cancelled; BuyItem reports 8.
    IAS_ERROR_CANCEL_ORDER_FAILURE = 7,
    /// BuyItem: no order was made: the order request failed (network, HTTP status), a
    /// purchase was still being checked, or the earlier order could not be cancelled.
    /// Buying again later may succeed.
    IAS_ERROR_CREATE_ORDER_FAILURE = 8,
    /// Not reported by this SDK.
    PAY_CP_PRODUCT_NOT_EXIST = 10,
    /// No store proxy is registered for the provider (the order, when one was made,
    /// stays in the local order list).
    PAY_CP_CHANNEL_NOT_EXIST = 11,
    /// Not reported by this SDK (values 30 to 35 belong to other stores).
    IOS_ORDER_UNCONFIRMED = 30,
    /// Not reported by this SDK.
    IOS_ORDER_NOT_FOUND = 31,
    /// Not reported by this SDK.
    GPLAY_ORDER_UNCONFIRMED = 32,
    /// Not reported by this SDK.
    GPLAY_ORDER_NOT_FOUND = 33,
    /// Not reported by this SDK.
    HUAWEIHMS_USER_NOT_LOGIN = 34,
    /// Not reported by this SDK.
    HUAWEIHMS_AREA_NOT_SUPPORTED = 35,
};

/// The member's name ("IAS_ERROR_NO_ERROR"), or the decimal value for an unassigned one.
std::string ToString(SDKPayV3ErrorCode code);

}  // namespace ORB
