#pragma once
/// @file
/// The pay service's answer codes ("error_code" of its answers), typed.
#include <cstdint>
#include <string>

namespace ORB {

/// The pay service's "error_code" values that the SDK and a game act on. The value of
/// each member is the code itself, so `static_cast<int>(code)` gives the service's
/// number; the texts reach the game unchanged in data and in "OnPayOrderVerified".
///
/// Final means that nothing more happens for that purchase or order: the SDK sends
/// nothing again. "0" is always final; a refusal is final when the service marks it so
/// (`"final": true` in its answer, which the services sandbox sets on 5006, 5007 and
/// 5009): the SDK then forgets the stored purchase without consuming it, and
/// PayVerdict::final says so. Every other verification answer is sent again.
enum class PayServiceCode : std::int32_t {
    /// No answer from the service: the request failed, or none could be made.
    NoAnswer = -1,
    /// A code this list does not know (for example 1001, a bad parameter); not final.
    Other = -2,
    /// "0": the verification is accepted; the product is granted and the store purchase
    /// consumed. Final.
    Accepted = 0,
    /// "5001": order creation refused, the player "already has unpaid" orders. BuyItem
    /// cancels each of them, waits for the answers and creates the order once more; it
    /// reports this code only when that second creation is refused too.
    UnpaidOrder = 5001,
    /// "5002": order creation refused, the product is not on sale. Final: do not retry.
    UnknownProduct = 5002,
    /// "5003": the service does not know the order. A verification is sent again at the
    /// store proxy's pace.
    UnknownOrder = 5003,
    /// "5004": the store has not confirmed the purchase yet. Sent again soon: after 1, 2,
    /// 4, 8 and 16 seconds, then at the store proxy's pace.
    NotConfirmed = 5004,
    /// "5005": the store signature was refused. Sent again at the store proxy's pace.
    SignatureRefused = 5005,
    /// "5006": the purchase does not match its order (product or order id). Final when
    /// the service marks it so; otherwise sent again at the store proxy's pace.
    PurchaseMismatch = 5006,
    /// "5007": the purchase was cancelled at the store. Final when the service marks it
    /// so; otherwise sent again at the store proxy's pace.
    PurchaseCancelled = 5007,
    /// "5009": a field of the signed purchase has the wrong type or value. Final when the
    /// service marks it so; otherwise sent again at the store proxy's pace.
    InvalidPurchaseData = 5009,
};

/// The typed form of a service "error_code" text ("0", "5004", a JSON number's decimal
/// text): its member, PayServiceCode::NoAnswer for "", PayServiceCode::Other otherwise.
PayServiceCode ParsePayServiceCode(const std::string& code);

/// The member's name ("NotConfirmed").
std::string ToString(PayServiceCode code);

/// True only for PayServiceCode::Accepted: the one code that is final whatever the
/// answer says beside it. (A refusal the service marks final is final too: that mark is
/// in the answer, not in the code, and PayVerdict::final carries it. UnpaidOrder and
/// UnknownProduct answer order creation; they never reach a verdict.)
bool IsFinal(PayServiceCode code);

}  // namespace ORB
