#pragma once
// Pieces of the pay logic shared by its source files; not part of the API.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <orb/core/StringMap.h>
#include <orb/pay/SDKPayV3.h>
#include <orb/platform/Json.h>

#include "sdk/core/Http2Internal.h"

namespace ORB::Internal {

// GET / POST to the pay service (SDKPayV3::ServerName) with the character token.
void Get(const std::string& Path, StringMap param, SDKPayV3::SDKPayV3CallBack CallBack);
void Post(const std::string& Path, StringMap param, SDKPayV3::SDKPayV3CallBack CallBack);

// The two verification requests (SDKPayV3::VerifyOrder, SDKPayV3::HonourExtWithOrderId)
// with the whole outcome, so the verification's repeats can honour a Retry-After.
void VerifyOrder(const std::string& ClientID, const std::string& Provider, const std::string& PayToken,
                 const std::string& ProductID, const std::string& Quantity, const std::string& Payload,
                 const std::string& CPProduct, Internal::OutcomeCallBack CallBack,
                 const std::string& AccessToken, const std::string& ExtensionInfo);
void HonourExtWithOrderId(const std::string& Provider, const std::string& orderId, const std::string& IapInfo,
                          Internal::OutcomeCallBack CallBack);

// The wait the pay service asked for (Retry-After) in its latest answer to the
// verification of orderId; for the store proxy's pace, readable only while
// OnPayOrderVerified is being fired for it.
std::optional<std::chrono::seconds> AskedWait(const std::string& orderId);

// The app's client id, game id + ":" + game version; "" before the app identity is set.
std::string AppClientId();

// Characters (not bytes) of UTF-8 text.
std::size_t CharCount(const std::string& utf8);

// The text of an answer member: strings as they are, other values as SafeGetString
// gives them; "" when obj is no object, lacks the key, or holds null there.
std::string AnswerText(const Json& obj, const std::string& key);

// Cancels the server order of a purchase that failed (HandleCancelOrder), deletes its
// local record when the cancel succeeds, then runs then (may be empty) either way.
void CancelFailedOrder(const std::string& OrderID, const std::string& reason, std::function<void()> then);

// Told of a verification refused with the service's "final" mark (no later attempt
// can turn it round), before OnPayOrderVerified fires: the store proxy of that provider
// may forget the purchase. One listener per provider; an empty one removes it.
using FinalRefusalListener = std::function<void(const std::string& orderId)>;
void SetFinalRefusalListener(const std::string& provider, FinalRefusalListener listener);

// Tests: the pay logic's process-wide state back to a fresh start (the busy flag of the
// local order check, the verification repeat series, the order list held in memory).
void ResetPayStateForTesting();
void ResetPurchaseStateForTesting();      // Purchase.cpp
void ResetVerificationStateForTesting();  // Verification.cpp

}  // namespace ORB::Internal
