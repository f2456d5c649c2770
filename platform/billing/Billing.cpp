// The billing façade's shared pieces: response code names and the process-wide store.
#include <orb/platform/Billing.h>

#include <mutex>
#include <utility>
#include <vector>

#include "platform/ProcessWide.h"
#include "platform/billing/BillingTesting.h"

namespace ORB::Platform::Billing {
namespace {

struct Registry {
    std::mutex mutex;
    std::shared_ptr<Backend> current;
    // A replaced store stays alive: its threads may still be delivering a callback, and
    // the caller of SetBackend() may be running on one of them, where destroying the
    // store would have it wait for itself.
    std::vector<std::shared_ptr<Backend>> retired;
};

Registry& TheRegistry() {
    // Never destroyed: store threads may still ask for it while the process exits.
    static Platform::Internal::ProcessWide<Registry> registry([] { return new Registry(); });
    return registry.Get();
}

}  // namespace

std::string ResponseCodeName(int code) {
    switch (static_cast<ResponseCode>(code)) {
        case ResponseCode::FEATURE_NOT_SUPPORTED:
            return "FEATURE_NOT_SUPPORTED";
        case ResponseCode::SERVICE_DISCONNECTED:
            return "SERVICE_DISCONNECTED";
        case ResponseCode::OK:
            return "OK";
        case ResponseCode::USER_CANCELED:
            return "USER_CANCELED";
        case ResponseCode::SERVICE_UNAVAILABLE:
            return "SERVICE_UNAVAILABLE";
        case ResponseCode::BILLING_UNAVAILABLE:
            return "BILLING_UNAVAILABLE";
        case ResponseCode::ITEM_UNAVAILABLE:
            return "ITEM_UNAVAILABLE";
        case ResponseCode::DEVELOPER_ERROR:
            return "DEVELOPER_ERROR";
        case ResponseCode::ERROR:
            return "ERROR";
        case ResponseCode::ITEM_ALREADY_OWNED:
            return "ITEM_ALREADY_OWNED";
        case ResponseCode::ITEM_NOT_OWNED:
            return "ITEM_NOT_OWNED";
        case ResponseCode::NETWORK_ERROR:
            return "NETWORK_ERROR";
    }
    return std::to_string(code);
}

std::shared_ptr<Backend> CurrentBackend() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.current;
}

void SetBackend(std::shared_ptr<Backend> backend) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.current && r.current != backend) r.retired.push_back(std::move(r.current));
    r.current = std::move(backend);
}

void ResetBackendForTesting() {
    SetBackend(nullptr);
}

}  // namespace ORB::Platform::Billing
