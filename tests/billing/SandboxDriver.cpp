#include "billing/SandboxDriver.h"

#include "billing/TestKeys.h"

namespace ORB::BillingTest {

using Platform::Billing::SandboxOutcome;

std::shared_ptr<Platform::Billing::Backend> SandboxDriver::NewBackend() {
    Platform::Billing::SandboxStore::Options options;
    options.signingKeyPem = TestPrivateKeyPem();
    options.dataDir = dir_.Path() + "/store";
    store_ = std::make_shared<Platform::Billing::SandboxStore>(options);
    return store_;
}

void SandboxDriver::AddProduct(const std::string& productId, const std::string& title,
                               const std::string& formattedPrice, const std::string& currencyCode) {
    store_->AddProduct({productId, title, formattedPrice, currencyCode});
}

void SandboxDriver::SetNextOutcome(Outcome outcome, int failCode) {
    switch (outcome) {
        case Outcome::Approve:
            store_->PushOutcome(SandboxOutcome::Approve());
            break;
        case Outcome::Cancel:
            store_->PushOutcome(SandboxOutcome::Cancel());
            break;
        case Outcome::Fail:
            store_->PushOutcome(SandboxOutcome::Fail(failCode));
            break;
        case Outcome::PendingThenApprove:
            store_->PushOutcome(SandboxOutcome::Pending());
            break;
        case Outcome::Disconnect:
            store_->PushOutcome(SandboxOutcome::Disconnect());
            break;
    }
}

void SandboxDriver::FailNextSetup(int responseCode, const std::string& debugMessage) {
    store_->FailNextSetup(responseCode, debugMessage);
}

void SandboxDriver::CompletePending() {
    store_->CompletePending();
}

void SandboxDriver::DisconnectService() {
    store_->DisconnectService();
}

}  // namespace ORB::BillingTest
