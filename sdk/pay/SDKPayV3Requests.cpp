// The single pay service requests. Each builds its parameters in the service's order.
#include <utility>

#include <orb/core/SDKCore.h>
#include <orb/core/V3SDKManager.h>
#include <orb/pay/SDKPayV3.h>

#include "platform/Callbacks.h"
#include "sdk/core/SDKCoreInternal.h"
#include "sdk/pay/OrderStore.h"
#include "sdk/pay/PayInternal.h"

namespace ORB {
namespace Internal {
namespace {

// Shared path of Get and Post. The wrapper passes success, message and data on unchanged; data
// stays optional, so an absent body can be told from an empty one.
void Send(SDKCore::Method method, const std::string& Path, StringMap param,
          SDKPayV3::SDKPayV3CallBack CallBack) {
    SDKCore::ORBCharacterRequest(SDKPayV3::ServerName, Path, method, std::move(param),
                                 [CallBack = std::move(CallBack)](bool success, const std::string& message,
                                                                  const std::optional<std::string>& data) {
                                     Platform::CallIfSet(CallBack, success, message, data);
                                 });
}

// Adapts a public callback to the internal outcome type. Only success, message and content are
// handed on; retryAfter is dropped, so the verification code, which paces its repeats by it, calls
// the internal requests directly.
Internal::OutcomeCallBack ToOutcome(SDKPayV3::SDKPayV3CallBack CallBack) {
    // An empty callback has to stay empty: wrapped in the lambda it would look callable and then
    // fail when the answer arrives.
    if (!CallBack) return nullptr;
    return [CallBack = std::move(CallBack)](const Internal::TextOutcome& outcome) {
        CallBack(outcome.success, outcome.message, outcome.content);
    };
}

}  // namespace

// Takes the outcome callback rather than the public one so that the repeat logic can see
// retryAfter. Values are sent as given, without defaults: the verification code fills in a
// quantity of "1" or a missing product id before it calls, and passes an empty access token.
void VerifyOrder(const std::string& ClientID, const std::string& Provider, const std::string& PayToken,
                 const std::string& ProductID, const std::string& Quantity, const std::string& Payload,
                 const std::string& CPProduct, Internal::OutcomeCallBack CallBack,
                 const std::string& AccessToken, const std::string& ExtensionInfo) {
    Internal::CharacterRequest(SDKPayV3::ServerName, "/order/honour/ext", SDKCore::Method::Post,
                               {{"access_token", AccessToken},
                                {"client_id", ClientID},
                                {"provider", Provider},
                                {"pay_token", PayToken},
                                {"product_id", ProductID},
                                {"quantity", Quantity},
                                {"cp_product", CPProduct},
                                {"ext_info", ExtensionInfo},
                                {"payload", Payload}},
                               std::move(CallBack));
}

// Verifies by order id instead of pay token. The verification code takes this way for a "gplay"
// purchase whose stored record has no pay token, with IapInfo built as
// "iap_data=...&signature=...".
void HonourExtWithOrderId(const std::string& Provider, const std::string& orderId, const std::string& IapInfo,
                          Internal::OutcomeCallBack CallBack) {
    Internal::CharacterRequest(
        SDKPayV3::ServerName, "/order/honour/ext/without/paytoken", SDKCore::Method::Post,
        {{"provider", Provider}, {"order_id", orderId}, {"iap_info", IapInfo}}, std::move(CallBack));
}

void Get(const std::string& Path, StringMap param, SDKPayV3::SDKPayV3CallBack CallBack) {
    Send(SDKCore::Method::Get, Path, std::move(param), std::move(CallBack));
}

void Post(const std::string& Path, StringMap param, SDKPayV3::SDKPayV3CallBack CallBack) {
    Send(SDKCore::Method::Post, Path, std::move(param), std::move(CallBack));
}

// Empty when the manager has no app info. Verification uses this id in place of a stored client id
// of five characters or fewer.
std::string AppClientId() {
    auto info = V3SDKManager::Manager().appInfo();
    return info ? info->ClientId() : std::string();
}

// Counts code points, not bytes, by skipping UTF-8 continuation bytes, whose top two bits are 10.
// For "né", bytes 6E C3 A9, the last gives A9 & C0 = 80 and is skipped, so the result is 2.
// Malformed text is not detected.
std::size_t CharCount(const std::string& utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// A non-object answer, a missing key and a null all read as empty text. An answer without
// error_code is therefore neither "0" nor "5004": verification ends its repeats but does not
// consume the purchase. Other values go to MemberTextOrThrow, so callers must expect an exception.
std::string AnswerText(const Json& obj, const std::string& key) {
    if (!obj.is_object()) return "";
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return "";
    return JsonUtil::MemberTextOrThrow(obj, key);
}

}  // namespace Internal

void SDKPayV3::GetBuyList(const std::string& ClientID, const std::string& Provider, SDKPayV3CallBack CallBack,
                          const std::string& AccessToken, const std::string& UserID) {
    Internal::Get(
        "/buylist",
        {{"access_token", AccessToken}, {"client_id", ClientID}, {"provider", Provider}, {"user_id", UserID}},
        std::move(CallBack));
}

// Only sends the request. The local record that verification later reads for pay token, quantity
// and product is stored separately, through AddOrder.
void SDKPayV3::CreateOrder(const std::string& ClientID, const std::string& AccountID,
                           const std::string& ServerID, const std::string& Provider,
                           const std::string& PayToken, const std::string& ProductID,
                           const std::string& Quantity, SDKPayV3CallBack CallBack,
                           const std::string& AccessToken, const std::string& CPProduct,
                           const std::string& CharacterID, const std::string& ExtensionInfo) {
    Internal::Post("/clientorder/create",
                   {{"access_token", AccessToken},
                    {"client_id", ClientID},
                    {"account_id", AccountID},
                    {"server_id", ServerID},
                    {"provider", Provider},
                    {"pay_token", PayToken},
                    {"product_id", ProductID},
                    {"quantity", Quantity},
                    {"cp_product", CPProduct},
                    {"character_id", CharacterID},
                    {"ext_info", ExtensionInfo}},
                   std::move(CallBack));
}

// Asks the service alone; the local order store is not consulted, so the two can differ.
void SDKPayV3::QueryNotVerifyOrder(const std::string& ClientID, const std::string& AccountID,
                                   const std::string& ServerID, const std::string& Provider,
                                   SDKPayV3CallBack CallBack, const std::string& AccessToken) {
    Internal::Get("/unpaid/clientorder",
                  {{"access_token", AccessToken},
                   {"client_id", ClientID},
                   {"account_id", AccountID},
                   {"server_id", ServerID},
                   {"provider", Provider}},
                  std::move(CallBack));
}

// Leaves the local record in place whatever the answer; dropping it takes a separate DeleteOrder.
void SDKPayV3::CancelOrder(const std::string& OrderID, SDKPayV3CallBack CallBack, const std::string& Reason,
                           const std::string& AccessToken) {
    Internal::Post("/cancel/clientorder",
                   {{"access_token", AccessToken}, {"order_id", OrderID}, {"reason", Reason}},
                   std::move(CallBack));
}

// One plain attempt whose answer goes to the callback alone. It schedules no repeat, consumes
// nothing at the store proxy and tells no verdict listener; HandleVerifyOrder is the way in for
// all of that.
void SDKPayV3::VerifyOrder(const std::string& ClientID, const std::string& Provider,
                           const std::string& PayToken, const std::string& ProductID,
                           const std::string& Quantity, const std::string& Payload,
                           const std::string& CPProduct, SDKPayV3CallBack CallBack,
                           const std::string& AccessToken, const std::string& ExtensionInfo) {
    Internal::VerifyOrder(ClientID, Provider, PayToken, ProductID, Quantity, Payload, CPProduct,
                          Internal::ToOutcome(std::move(CallBack)), AccessToken, ExtensionInfo);
}

// IapInfo goes out as it stands, so the caller has to put it together; as with VerifyOrder above,
// no repeat follows a failure.
void SDKPayV3::HonourExtWithOrderId(const std::string& Provider, const std::string& orderId,
                                    const std::string& IapInfo, SDKPayV3CallBack CallBack) {
    Internal::HonourExtWithOrderId(Provider, orderId, IapInfo, Internal::ToOutcome(std::move(CallBack)));
}

void SDKPayV3::ExceptionUpload(const std::string& Provider, const std::string& ExceptionPayload,
                               SDKPayV3CallBack CallBack) {
    Internal::Post("/order/exception/upload",
                   {{"provider", Provider}, {"exception_payload", ExceptionPayload}}, std::move(CallBack));
}

void SDKPayV3::GetServerInfo(SDKPayV3CallBack CallBack) {
    Internal::Get("/info", {}, std::move(CallBack));
}

void SDKPayV3::GetServerStatus(SDKPayV3CallBack CallBack) {
    Internal::Get("/status", {}, std::move(CallBack));
}

}  // namespace ORB

namespace ORB::Internal {

// Call on the main thread, since the verification state cleared here belongs to it. That part also
// raises the series token, so a repeat timer still pending finds no series and sends nothing.
// Listeners for final refusals stay registered.
void ResetPayStateForTesting() {
    PayOrderStore::ResetForTesting();
    ResetPurchaseStateForTesting();
    ResetVerificationStateForTesting();
}

}  // namespace ORB::Internal
