// A purchase: the local order check, the server order, the hand-off to the store proxy;
// and the cancellation of orders the store reports as failed.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <orb/pay/SDKPayV3.h>
#include <orb/platform/Log.h>

#include "platform/Callbacks.h"
#include "platform/ProcessWide.h"
#include "sdk/core/Http2Internal.h"
#include "sdk/pay/OrderStore.h"
#include "sdk/pay/PayInternal.h"

namespace ORB {
namespace {

using Code = SDKPayV3ErrorCode;

// Busy flag of the local order check: one check (and its cancel request) at a time.
bool& CheckLoackFlag() {
    static Platform::Internal::ProcessWide<bool> flag([] { return new bool(false); });
    return flag.Get();
}

const char* const kBusy = "当前有未处理完的支付流程,请稍后尝试.";
const char* const kCancelReason = "Prevent the inability to create a new order and cancel the current order.";
const char* const kCancelFailure = "cancel order failure , can not create new order";
const char* const kCreateRefused = "创建订单失败,请稍后尝试,后台返回: ";
// The pay service's "error_code" for an order it does not know.
const char* const kUnknownOrder = "5003";

using ResultCallBack = SDKPayV3::BuyItemResultCallBack;

// Report data that would be empty carries the typed facts as a small JSON object, so a
// game on the text callback can read them too; data the flow fills stays as it is.
std::string FactsText(const BuyItemResult& r) {
    Json facts = Json::object();
    if (!r.order_id.empty()) facts["order_id"] = r.order_id;
    if (!r.service_code.empty()) facts["service_code"] = r.service_code;
    if (r.store_code) facts["store_code"] = *r.store_code;
    if (r.http_status) facts["http_status"] = *r.http_status;
    if (r.network != NetworkFailure::None) facts["network"] = ToString(r.network);
    facts["retryable"] = r.retryable;
    return JsonUtil::Write(facts);
}

void Report(const ResultCallBack& callback, BuyItemResult result) {
    if (result.data.empty()) result.data = FactsText(result);
    Platform::CallIfSet(callback, result);
}

BuyItemResult Result(Code code, std::string message, std::string data, BuyItemReason reason) {
    BuyItemResult r;
    r.code = code;
    r.message = std::move(message);
    r.data = std::move(data);
    r.reason = reason;
    return r;
}

NetworkFailure ToNetworkFailure(Internal::CompletionDetail::Kind kind) {
    using Kind = Internal::CompletionDetail::Kind;
    switch (kind) {
        case Kind::Connect:
            return NetworkFailure::Connect;
        case Kind::TimeOut:
            return NetworkFailure::TimeOut;
        case Kind::Tls:
            return NetworkFailure::Tls;
        case Kind::HttpStatus:
            return NetworkFailure::HttpStatus;
        case Kind::Transfer:
            return NetworkFailure::Transfer;
        case Kind::Aborted:
            return NetworkFailure::Aborted;
        case Kind::None:
            break;
    }
    return NetworkFailure::None;
}

// A failed pay service request, typed from the completion it came with (none when the
// request was never sent, for example without a character token).
void AddRequestFailure(BuyItemResult& r, const Internal::CompletionDetail* detail, const std::string& body) {
    if (!detail || detail->kind == Internal::CompletionDetail::Kind::None) return;
    r.reason = BuyItemReason::NetworkFailure;
    r.network = ToNetworkFailure(detail->kind);
    if (detail->kind == Internal::CompletionDetail::Kind::HttpStatus) r.http_status = detail->httpStatus;
    r.service_code = Internal::AnswerText(JsonUtil::Parse(body), "error_code");
    r.retryable = true;
}

// The store proxy's report of a launched purchase, typed. A proxy that knows its
// store's response code gives it as "store_code" (and "retryable") in a JSON object.
BuyItemResult StoreResult(Code code, const std::string& message, const std::string& data,
                          const std::string& orderId) {
    BuyItemResult r = Result(code, message, data, BuyItemReason::Other);
    r.order_id = orderId;
    // Empty data becomes the facts object when reported.
    const Json facts = JsonUtil::Parse(data);
    if (facts.is_object()) {
        auto storeCode = facts.find("store_code");
        if (storeCode != facts.end() && storeCode->is_number_integer()) r.store_code = storeCode->get<int>();
        auto retryable = facts.find("retryable");
        if (retryable != facts.end() && retryable->is_boolean()) r.retryable = retryable->get<bool>();
        // The buy report names its order, on success and on failure alike.
        if (!facts.contains("order_id")) {
            Json named = Json::object();
            named["order_id"] = orderId;
            for (auto it = facts.begin(); it != facts.end(); ++it) named[it.key()] = it.value();
            r.data = JsonUtil::Write(named);
        }
    }
    switch (code) {
        case Code::IAS_ERROR_NO_ERROR:
            r.reason = BuyItemReason::Purchased;
            break;
        case Code::IAS_ERROR_PAYMENT_IS_PAYING:
            r.reason = BuyItemReason::Pending;
            break;
        case Code::IAS_ERROR_PAYMENT_IS_CANCEL:
            r.reason = BuyItemReason::Cancelled;
            break;
        default:
            if (r.store_code) r.reason = BuyItemReason::StoreRefused;
            break;
    }
    return r;
}

// Reports the local order check's outcome. The busy flag stays set while the report
// runs, so a purchase started from inside it is refused, and is cleared afterwards,
// also when the report throws.
void FinishCheck(const SDKPayV3::GeneralCallback& Callback, Code code, const std::string& message,
                 const std::string& data) {
    struct ClearFlag {
        ~ClearFlag() { CheckLoackFlag() = false; }
    } clear;
    Callback(code, message, data);
}

void CheckLoadedOrderList(const SDKPayV3::GeneralCallback& Callback);

// Cancels the last pending order of the local list before a new one is created, so
// that the service does not refuse the new order. Reports 0 when the way is clear.
void CheckLocalOrderList(SDKPayV3::GeneralCallback Callback) {
    if (CheckLoackFlag()) {
        Callback(Code::IAS_ERROR_UNKNOWN_ERROR, kBusy, "");
        return;
    }
    CheckLoackFlag() = true;
    PayOrderStore::WhenLoaded([Callback] { CheckLoadedOrderList(Callback); });
}

// The check itself, the local order list in memory.
void CheckLoadedOrderList(const SDKPayV3::GeneralCallback& Callback) {
    // Expired records go first, so none of them is the one cancelled below. An unreadable
    // list holds nothing to cancel.
    const std::string pending = PayOrderStore::DropExpiredAndFindPending(3).value_or("");
    if (pending.empty()) {
        FinishCheck(Callback, Code::IAS_ERROR_NO_ERROR, "", "");
        return;
    }
    SDKPayV3::CancelOrder(
        pending,
        [pending, Callback](bool success, const std::string& message,
                            const std::optional<std::string>& data) {
            const Json answer = JsonUtil::Parse(data.value_or(""));
            // The service holds nothing to cancel: the order is unknown to it or was paid
            // meanwhile. The record is settled; keeping it would refuse every purchase.
            const bool paid = Internal::AnswerText(answer, "status") == "paid";
            const bool settled =
                paid || (!success && Internal::AnswerText(answer, "error_code") == kUnknownOrder);
            if (settled) {
                PayOrderStore::DeleteOrder(pending);
                FinishCheck(Callback, Code::IAS_ERROR_NO_ERROR, "", "");
            } else if (success) {
                PayOrderStore::MarkOrderCancelled(pending);
                FinishCheck(Callback, Code::IAS_ERROR_NO_ERROR, "", "");
            } else {
                FinishCheck(Callback, Code::IAS_ERROR_CANCEL_ORDER_FAILURE, message, data.value_or(""));
            }
        },
        kCancelReason, "");
}

// Cancels every order the service still holds unpaid for this player (left by a run
// that died, or could not write its order list, after the service made the order), then
// reports whether the way is clear: false when the list could not be read. Each cancel
// is answered before done runs, so a short-lived process sees them through.
void CancelUnpaidOrders(const BuyItemInfo& Info, std::function<void(bool cleared)> done) {
    SDKPayV3::QueryNotVerifyOrder(
        Info.ClientID, Info.AccountID, Info.ServerID, Info.Provider,
        [done = std::move(done)](bool success, const std::string&, const std::optional<std::string>& data) {
            if (!success) return done(false);
            Json body = JsonUtil::Parse(data.value_or(""));
            if (!body.is_object()) return done(false);
            auto list = body.find("order_list");
            if (list == body.end() || !list->is_array()) return done(false);
            std::vector<std::string> ids;
            for (const Json& order : *list) {
                if (!order.is_object()) break;
                auto id = order.find("order_id");
                if (id == order.end()) continue;
                if (id->is_null()) break;
                ids.push_back(JsonUtil::ToText(*id));
            }
            if (ids.empty()) return done(true);
            auto left = std::make_shared<std::size_t>(ids.size());
            for (const std::string& id : ids) {
                SDKPayV3::CancelOrder(
                    id,
                    [left, done](bool, const std::string&, const std::optional<std::string>&) {
                        if (--*left == 0) done(true);
                    },
                    "", "");
            }
        },
        "");
}

void CreateOrderFor(const BuyItemInfo& Info, const ResultCallBack& CallBack, bool retried);

void HandleButItem(bool success, const std::string& message, const std::optional<std::string>& data,
                   const BuyItemInfo& Info, const ResultCallBack& CallBack, bool retried) {
    const std::string body = data.value_or("");
    if (!success) {
        BuyItemResult r = Result(Code::IAS_ERROR_CREATE_ORDER_FAILURE, message, body, BuyItemReason::Other);
        AddRequestFailure(r, Internal::CurrentCompletion(), body);
        Report(CallBack, std::move(r));
        return;
    }
    const Json answer = JsonUtil::Parse(body);
    const std::string orderId = Internal::AnswerText(answer, "order_id");
    if (Internal::CharCount(orderId) < 2) {
        const std::string error = Internal::AnswerText(answer, "error_msg");
        const bool unpaid = error.find("already has unpaid") != std::string::npos;
        if (unpaid && !retried) {
            // An order this device does not know blocks the account: clear it, then ask
            // once more. Only a second refusal reaches the game.
            CancelUnpaidOrders(Info, [Info, CallBack](bool) { CreateOrderFor(Info, CallBack, true); });
            return;
        }
        BuyItemResult r = Result(Code::IAS_ERROR_UNKNOWN_ERROR, kCreateRefused + error, body,
                                 BuyItemReason::ServiceRefused);
        r.service_code = Internal::AnswerText(answer, "error_code");
        // Refused again after the clean-up: a later attempt may still find the way clear.
        r.retryable = unpaid;
        Report(CallBack, std::move(r));
        return;
    }
    // The store purchase starts only once its order is on the disk: a purchase reported
    // after a crash must find the request it belongs to.
    auto launch = [Info, orderId, body, CallBack](bool written) {
        if (!written) Log::Warning("create order: order " + orderId + " not stored; the purchase goes on");
        SDKPayV3Proxy* proxy = SDKPayV3Proxy::P(Info.Provider);
        if (!proxy) {
            // Nothing will ever pay it: the order goes first, or it would block the next
            // purchase (a process that ends at the report would never send the cancel).
            const std::string message = Info.Provider + " channel not exist! ";
            Internal::CancelFailedOrder(orderId, message, [CallBack, message, body, orderId] {
                BuyItemResult r =
                    Result(Code::PAY_CP_CHANNEL_NOT_EXIST, message, body, BuyItemReason::NoStoreChannel);
                r.order_id = orderId;
                Report(CallBack, std::move(r));
            });
            return;
        }
        proxy->Buy(
            Info, orderId,
            [CallBack, orderId](Code code, const std::string& msg, const std::string& out) {
                Report(CallBack, StoreResult(code, msg, out, orderId));
            },
            body);
    };
    if (PayOrderStore::AddCreatedOrder(orderId, Info, PayOrderStore::NowUnixSeconds(), launch) ==
        PayOrderStore::AddResult::Duplicate) {
        // The stored record belongs to an earlier purchase: keep it, and buy nothing
        // that could not be matched to its own order.
        Log::Error("create order: order id " + orderId + " is already stored");
        BuyItemResult r = Result(Code::IAS_ERROR_CREATE_ORDER_FAILURE,
                                 "create order failure , order id " + orderId + " already exists", body,
                                 BuyItemReason::Other);
        r.order_id = orderId;
        Report(CallBack, std::move(r));
    }
}

void CreateOrderFor(const BuyItemInfo& Info, const ResultCallBack& CallBack, bool retried) {
    SDKPayV3::CreateOrder(
        Info.ClientID, Info.AccountID, Info.ServerID, Info.Provider, Info.PayToken, Info.ProductID,
        Info.Quantity,
        [Info, CallBack, retried](bool success, const std::string& message,
                                  const std::optional<std::string>& body) {
            HandleButItem(success, message, body, Info, CallBack, retried);
        },
        "", Info.CPProduct, Info.CharacterID, Info.ExtensionInfo);
}

}  // namespace

void Internal::ResetPurchaseStateForTesting() {
    CheckLoackFlag() = false;
}

void SDKPayV3::BuyItem(const BuyItemInfo& Info, BuyItemCallBack CallBack, const std::string&) {
    BuyItemWithResult(Info, [CallBack = std::move(CallBack)](const BuyItemResult& r) {
        Platform::CallIfSet(CallBack, r.code, r.message, r.data);
    });
}

void SDKPayV3::BuyItemWithResult(const BuyItemInfo& Info, BuyItemResultCallBack CallBack) {
    CheckLocalOrderList(
        [Info, CallBack = std::move(CallBack)](Code code, const std::string&, const std::string& data) {
            if (code != Code::IAS_ERROR_NO_ERROR) {
                BuyItemResult r = Result(Code::IAS_ERROR_CREATE_ORDER_FAILURE, kCancelFailure, data,
                                         BuyItemReason::OrderCheckFailed);
                // A check in progress ends by itself; a failed cancel is tried again.
                r.retryable = true;
                Report(CallBack, std::move(r));
                return;
            }
            CreateOrderFor(Info, CallBack, false);
        });
}

void Internal::CancelFailedOrder(const std::string& OrderID, const std::string& reason,
                                 std::function<void()> then) {
    SDKPayV3::CancelOrder(
        OrderID,
        [OrderID, then = std::move(then)](bool success, const std::string&,
                                          const std::optional<std::string>&) {
            if (success) PayOrderStore::DeleteOrder(OrderID);
            if (then) then();
        },
        reason, "");
}

void SDKPayV3::HandleCancelOrder(const std::string& OrderID, const std::string& reason) {
    Internal::CancelFailedOrder(OrderID, reason, nullptr);
}

}  // namespace ORB
