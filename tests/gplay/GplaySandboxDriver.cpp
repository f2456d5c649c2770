/*
 * Runs the purchase cases against a SandboxStore living in the test's own process. Configure()
 * sets the key and folder, NewBackend() builds the store from them, and the scripting calls then
 * act on that same object, so they need NewBackend() first. Reopen() puts a second store on the
 * same folder to stand for a restarted app. OwnsOnDisk() and OrderOfToken() go to the store's file
 * instead of the live object.
 */
#include "gplay/GplaySandboxDriver.h"

#include <unistd.h>

#include <orb/platform/AtomicFile.h>
#include <orb/platform/Json.h>

namespace ORB::GplayTest {

namespace Billing = Platform::Billing;

// Takes effect at the next NewBackend() or Reopen(); a store already built is not touched.
void GplaySandboxDriver::Configure(const std::string& signingKeyPem, const std::string& folder) {
    options_.signingKeyPem = signingKeyPem;
    options_.dataDir = folder;
}

std::shared_ptr<Billing::Backend> GplaySandboxDriver::NewBackend() {
    // The catalogue starts empty for a new backend, while the key and folder set by Configure()
    // stay.
    options_.products.clear();
    store_ = std::make_shared<Billing::SandboxStore>(options_);
    return store_;
}

std::shared_ptr<Billing::Backend> GplaySandboxDriver::Reopen() {
    store_ = std::make_shared<Billing::SandboxStore>(options_);  // reads its file again
    return store_;
}

void GplaySandboxDriver::AddProduct(const std::string& productId, const std::string& title,
                                    const std::string& formattedPrice, const std::string& currencyCode) {
    // Kept twice: the running store needs the product now, and options_ hands it to the store that
    // Reopen() builds.
    options_.products.push_back({productId, title, formattedPrice, currencyCode});
    store_->AddProduct({productId, title, formattedPrice, currencyCode});
}

void GplaySandboxDriver::SetNextOutcome(Outcome outcome, int failCode) {
    switch (outcome) {
        case Outcome::Approve:
            store_->PushOutcome(Billing::SandboxOutcome::Approve());
            break;
        case Outcome::Cancel:
            store_->PushOutcome(Billing::SandboxOutcome::Cancel());
            break;
        case Outcome::Fail:
            store_->PushOutcome(Billing::SandboxOutcome::Fail(failCode));
            break;
        // Only the pending half is queued here; the case calls CompletePending() for the rest.
        case Outcome::PendingThenApprove:
            store_->PushOutcome(Billing::SandboxOutcome::Pending());
            break;
        case Outcome::Disconnect:
            store_->PushOutcome(Billing::SandboxOutcome::Disconnect());
            break;
    }
}

void GplaySandboxDriver::FailNextSetup(int responseCode, const std::string& debugMessage) {
    store_->FailNextSetup(responseCode, debugMessage);
}

void GplaySandboxDriver::CompletePending() {
    store_->CompletePending();
}

void GplaySandboxDriver::DisconnectService() {
    store_->DisconnectService();
}

std::size_t GplaySandboxDriver::OwnedCount() {
    return store_->OwnedPurchases().size();
}

bool GplaySandboxDriver::HaltAt(const std::string& step) {
    if (step != "launch") return false;
    // _exit() ends the process without destructors, exit handlers or flushing of streams, much as
    // a kill would, and the sheet is never answered.
    store_->SetPurchaseSheet([](const Billing::SandboxPurchaseSheet&, auto) { ::_exit(0); });
    return true;
}

bool GplaySandboxDriver::OwnsOnDisk(const std::string& orderId) {
    std::optional<std::string> text =
        Platform::ReadWholeFile(options_.dataDir + "/" + Billing::SandboxStore::kFileName);
    // A file that cannot be read goes on as empty text; a result that is not an object with
    // purchases means false.
    const Json file = JsonUtil::Parse(text ? *text : "");
    return file.is_object() && file.contains("purchases") &&
           JsonUtil::Write(file["purchases"]).find(orderId) != std::string::npos;
}

std::string GplaySandboxDriver::OrderOfToken(const std::string& purchaseToken) {
    std::optional<std::string> text =
        Platform::ReadWholeFile(options_.dataDir + "/" + Billing::SandboxStore::kFileName);
    const Json file = JsonUtil::Parse(text ? *text : "");
    if (!file.is_object() || !file.contains("purchases") || !file["purchases"].is_array()) return "";
    for (const Json& p : file["purchases"])
        if (p.value("purchaseToken", "") == purchaseToken) return p.value("obfuscatedProfileId", "");
    return "";
}

}  // namespace ORB::GplayTest
