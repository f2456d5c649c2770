/*
 * Turns a pay error code into the text of its enumerator, and into its decimal number when no case
 * matches.
 */
#include <orb/pay/SDKPayV3ErrorCode.h>

namespace ORB {

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// at one added without a case here.
std::string ToString(SDKPayV3ErrorCode code) {
    switch (code) {
        case SDKPayV3ErrorCode::IAS_ERROR_UNKNOWN_ERROR:
            return "IAS_ERROR_UNKNOWN_ERROR";
        case SDKPayV3ErrorCode::IAS_ERROR_NO_ERROR:
            return "IAS_ERROR_NO_ERROR";
        case SDKPayV3ErrorCode::IAS_ERROR_PAYMENT_IS_PAYING:
            return "IAS_ERROR_PAYMENT_IS_PAYING";
        case SDKPayV3ErrorCode::IAS_ERROR_PAYMENT_IS_CANCEL:
            return "IAS_ERROR_PAYMENT_IS_CANCEL";
        case SDKPayV3ErrorCode::IAS_ERROR_MISSING_PARAMETER:
            return "IAS_ERROR_MISSING_PARAMETER";
        case SDKPayV3ErrorCode::IAS_ERROR_JSON_ERROR:
            return "IAS_ERROR_JSON_ERROR";
        case SDKPayV3ErrorCode::IAS_ERROR_CANCEL_ORDER_FAILURE:
            return "IAS_ERROR_CANCEL_ORDER_FAILURE";
        case SDKPayV3ErrorCode::IAS_ERROR_CREATE_ORDER_FAILURE:
            return "IAS_ERROR_CREATE_ORDER_FAILURE";
        case SDKPayV3ErrorCode::PAY_CP_PRODUCT_NOT_EXIST:
            return "PAY_CP_PRODUCT_NOT_EXIST";
        case SDKPayV3ErrorCode::PAY_CP_CHANNEL_NOT_EXIST:
            return "PAY_CP_CHANNEL_NOT_EXIST";
        case SDKPayV3ErrorCode::IOS_ORDER_UNCONFIRMED:
            return "IOS_ORDER_UNCONFIRMED";
        case SDKPayV3ErrorCode::IOS_ORDER_NOT_FOUND:
            return "IOS_ORDER_NOT_FOUND";
        case SDKPayV3ErrorCode::GPLAY_ORDER_UNCONFIRMED:
            return "GPLAY_ORDER_UNCONFIRMED";
        case SDKPayV3ErrorCode::GPLAY_ORDER_NOT_FOUND:
            return "GPLAY_ORDER_NOT_FOUND";
        case SDKPayV3ErrorCode::HUAWEIHMS_USER_NOT_LOGIN:
            return "HUAWEIHMS_USER_NOT_LOGIN";
        case SDKPayV3ErrorCode::HUAWEIHMS_AREA_NOT_SUPPORTED:
            return "HUAWEIHMS_AREA_NOT_SUPPORTED";
    }
    // Reached when an integer was cast to the enum and equals none of the cases above. The number
    // keeps such a code recognisable: a value of -7 without a case comes back as "-7". The cast
    // picks the integer overload of std::to_string.
    return std::to_string(static_cast<std::int32_t>(code));
}

}  // namespace ORB
