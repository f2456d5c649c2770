#pragma once
// Result codes of every pay callback.
#include <cstdint>
#include <string>

namespace ORB {

enum class SDKPayV3ErrorCode : std::int32_t {
    IAS_ERROR_UNKNOWN_ERROR = -1,
    IAS_ERROR_NO_ERROR = 0,
    IAS_ERROR_PAYMENT_IS_PAYING = 1,
    IAS_ERROR_PAYMENT_IS_CANCEL = 2,
    IAS_ERROR_MISSING_PARAMETER = 3,
    IAS_ERROR_JSON_ERROR = 6,
    IAS_ERROR_CANCEL_ORDER_FAILURE = 7,
    IAS_ERROR_CREATE_ORDER_FAILURE = 8,
    PAY_CP_PRODUCT_NOT_EXIST = 10,
    PAY_CP_CHANNEL_NOT_EXIST = 11,
    IOS_ORDER_UNCONFIRMED = 30,
    IOS_ORDER_NOT_FOUND = 31,
    GPLAY_ORDER_UNCONFIRMED = 32,
    GPLAY_ORDER_NOT_FOUND = 33,
    HUAWEIHMS_USER_NOT_LOGIN = 34,
    HUAWEIHMS_AREA_NOT_SUPPORTED = 35,
};

// The member's name ("IAS_ERROR_NO_ERROR"), or the decimal value for an unassigned one.
std::string ToString(SDKPayV3ErrorCode code);

}  // namespace ORB
